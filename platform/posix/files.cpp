// POSIX: paths, executables, files and directories.
#include "platform/platform.h"
#include "platform/stand_in.h"
#include "platform/posix/internal.h"
#include "platform/posix/utf8.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <new> // std::nothrow
#include <pthread.h>
#include <sched.h> // sched_getaffinity
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wchar.h>

// Copies the UTF-8 path into out as wide text, cut as GetModuleFileNameW cuts a
// path that does not fit, which then answers with the whole capacity.
static size_t path_into(const char *path, wchar_t *out, size_t capacity) {
    // The wide copy is measured before the capacity check, so the result can tell a fit from a
    // cut. With capacity 8, a 10-character path keeps 7 characters and the terminator and answers
    // 8; with capacity 11 it keeps all 10 and answers 10.
    wchar_t *wide = utf8_to_wide_copy(path);
    size_t wide_length = wcslen(wide);
    if (capacity == 0) {
        free(wide);
        return 0;
    }
    size_t kept = wide_length < capacity ? wide_length : capacity - 1;
    memcpy(out, wide, kept * sizeof(wchar_t));
    out[kept] = 0;
    free(wide);
    return wide_length < capacity ? kept : capacity;
}

// Reads a symbolic link's target as wide text; 0 when it cannot be read.
static size_t read_link(const char *link, wchar_t *out, size_t capacity) {
    char target[PATH_MAX + 1];
    // readlink adds no terminator, so at most PATH_MAX bytes go into a buffer one larger. A length
    // of 0 sets no errno, so ENOENT is saved for it.
    ssize_t length = readlink(link, target, PATH_MAX);
    if (length <= 0) {
        platform_saved_error = length < 0 ? errno : ENOENT;
        return 0;
    }
    target[length] = 0;
    return path_into(target, out, capacity);
}

size_t platform_own_executable_path(wchar_t *out, size_t capacity) {
    PLATFORM_STAND_IN(own_executable_path, (out, capacity));
    // /proc/self/exe is tried first. Only when it yields nothing does the image found without
    // /proc answer, and that call saves the reason when it fails.
    size_t length = read_link("/proc/self/exe", out, capacity);
    if (length != 0) {
        return length;
    }
    const char *found = posix_own_image_without_proc();
    return found != nullptr ? path_into(found, out, capacity) : 0;
}

size_t platform_started_path(const wchar_t *argv0, wchar_t *out, size_t capacity) {
    PLATFORM_STAND_IN(started_path, (argv0, out, capacity));
    // An argv0 with a slash is resolved against the working directory. A bare name is looked up
    // along PATH, taking the first regular, executable match.
    if (argv0 == nullptr || argv0[0] == 0) {
        return 0;
    }
    if (wcschr(argv0, L'/') != nullptr) {
        // "./tool" names the tool in the working directory, not a folder "." in it.
        while (argv0[0] == L'.' && argv0[1] == L'/') {
            // Repeated prefixes go too: "././tool" becomes "tool".
            argv0 += 2;
        }
        platform_system_only one_call;
        size_t length = platform_full_path(argv0, out, capacity);
        // A result of capacity or more means the path did not fit, since platform_full_path then
        // answers the size it needs; that counts as not found.
        return length < capacity ? length : 0;
    }
    const char *search = getenv("PATH");
    if (search == nullptr) {
        return 0;
    }
    char *name = wide_to_utf8_copy(argv0);
    size_t found = 0;
    // An empty entry is the current directory, as it is to the shells.
    for (const char *entry = search; found == 0; ++entry) {
        // Each pass takes the text up to the next colon. After the last entry end is null, so the
        // loop stops even when nothing matched.
        const char *end = strchr(entry, ':');
        size_t entry_length = end != nullptr ? static_cast<size_t>(end - entry) : strlen(entry);
        // Room for the entry, a slash, the name and a terminator: "/usr/bin" and "tool" need 8 + 1
        // + 4 + 1 = 14 bytes. An empty entry gets no slash, so the candidate is the bare name,
        // relative to the working directory.
        size_t size = entry_length + 1 + strlen(name) + 1;
        if (char *candidate = static_cast<char *>(malloc(size))) {
            snprintf(candidate, size, "%.*s%s%s", static_cast<int>(entry_length), entry,
                     entry_length == 0 ? "" : "/", name);
            struct stat info;
            // stat follows links, so a link to an executable regular file also matches.
            if (stat(candidate, &info) == 0 && S_ISREG(info.st_mode) &&
                access(candidate, X_OK) == 0) {
                wchar_t *wide = utf8_to_wide_copy(candidate);
                platform_system_only one_call;
                size_t length = platform_full_path(wide, out, capacity);
                // A full path too long for out leaves found at 0, so the search goes on to later
                // entries.
                found = length < capacity ? length : 0;
                free(wide);
            }
            free(candidate);
        }
        if (end == nullptr) {
            break;
        }
        // entry now points at the colon, and the loop's increment steps past it.
        entry = end;
    }
    free(name);
    return found;
}

size_t platform_process_image_path(uint32_t pid, wchar_t *out, size_t capacity) {
    PLATFORM_STAND_IN(process_image_path, (pid, out, capacity));
    char link[64];
    // The process's image is read through its /proc link. The check below refuses any length from
    // capacity - 1 up: with capacity 8, only paths of up to 6 characters come back.
    snprintf(link, sizeof link, "/proc/%lu/exe", static_cast<unsigned long>(pid));
    size_t length = read_link(link, out, capacity);
    // A path that had to be cut names another file: not the same executable.
    return length + 1 >= capacity ? 0 : length;
}

bool platform_final_path(wchar_t *path, size_t capacity) {
    PLATFORM_STAND_IN(final_path, (path, capacity));
    char *narrow = wide_to_utf8_copy(path);
    // With a null buffer realpath allocates its result. It follows every link and fails unless the
    // path exists; on success the result is written back over path, within capacity.
    char *final = realpath(narrow, nullptr);
    free(narrow);
    if (final == nullptr) {
        return false;
    }
    utf8_to_wide(final, path, capacity);
    free(final);
    return true;
}

size_t platform_short_path(const wchar_t *path, wchar_t *out, size_t capacity) {
    PLATFORM_STAND_IN(short_path, (path, out, capacity));
    // The path is copied unchanged. A null or too small out gets the size needed, terminator
    // included. memmove allows out to be path itself.
    size_t length = wcslen(path);
    if (length == 0) {
        return 0;
    }
    if (out == nullptr || length >= capacity) {
        return length + 1;
    }
    memmove(out, path, (length + 1) * sizeof(wchar_t));
    return length;
}

size_t platform_full_path(const wchar_t *path, wchar_t *out, size_t capacity) {
    PLATFORM_STAND_IN(full_path, (path, out, capacity));
    size_t length = wcslen(path);
    if (length == 0) {
        return 0;
    }
    // A relative path is joined to the working directory with one slash between, and nothing is
    // resolved. For example, "a/b" in "/home/u" gives "/home/u/a/b", length 11.
    wchar_t base[PATH_MAX + 1] = {0};
    if (path[0] != L'/') {
        char cwd[PATH_MAX + 1];
        if (getcwd(cwd, sizeof cwd) == nullptr) {
            platform_saved_error = errno;
            return 0;
        }
        utf8_to_wide(cwd, base, PATH_MAX + 1);
        size_t base_length = wcslen(base);
        // getcwd gives "/" for the root, which already ends in a slash, so no second one is added.
        if (base_length == 0 || base[base_length - 1] != L'/') {
            base[base_length] = L'/';
            base[base_length + 1] = 0;
        }
    }
    size_t total = wcslen(base) + length;
    // When out is too small, the answer is the size needed with the terminator, so callers tell it
    // from a fit by comparing it with capacity.
    if (total >= capacity) {
        return total + 1;
    }
    // The path is built in a separate buffer first, so out may be the same storage as path.
    wchar_t *joined = static_cast<wchar_t *>(malloc((total + 1) * sizeof(wchar_t)));
    if (joined == nullptr) {
        return 0;
    }
    size_t base_length = wcslen(base);
    memcpy(joined, base, base_length * sizeof(wchar_t));
    memcpy(joined + base_length, path, (length + 1) * sizeof(wchar_t));
    memcpy(out, joined, (total + 1) * sizeof(wchar_t));
    free(joined);
    return total;
}

platform_path_kind platform_path_kind_of(const wchar_t *path) {
    PLATFORM_STAND_IN(path_kind_of, (path));
    char *narrow = wide_to_utf8_copy(path);
    struct stat info;
    // lstat does not follow a link. A link to a directory counts as other, and a dangling link
    // still counts as existing.
    int result = lstat(narrow, &info);
    free(narrow);
    if (result != 0) {
        return platform_path_none;
    }
    return S_ISDIR(info.st_mode) ? platform_path_directory : platform_path_other;
}

bool platform_create_directory(const wchar_t *path) {
    PLATFORM_STAND_IN(create_directory, (path));
    char *narrow = wide_to_utf8_copy(path);
    // The mode gives the owner alone any access. EEXIST counts as success even when the existing
    // entry is not a directory.
    int result = mkdir(narrow, 0700);
    // errno is read before free, which may change it.
    long error = errno;
    free(narrow);
    if (result == 0 || error == EEXIST) {
        return true;
    }
    platform_saved_error = error;
    return false;
}

// lstat of a wide path; the error is saved when it fails.
static bool lstat_wide(const wchar_t *path, struct stat *info) {
    char *narrow = wide_to_utf8_copy(path);
    int result = lstat(narrow, info);
    long error = errno;
    free(narrow);
    if (result != 0) {
        platform_saved_error = error;
    }
    return result == 0;
}

bool platform_is_private_directory(const wchar_t *path) {
    PLATFORM_STAND_IN(is_private_directory, (path));
    struct stat info;
    if (!lstat_wide(path, &info)) {
        return false;
    }
    // The path must be a directory itself (lstat, so not a link) and owned by the effective user,
    // with no group or other write bit. Failing this test saves EPERM.
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 022) != 0) {
        platform_saved_error = EPERM;
        return false;
    }
    return true;
}

// Only one writer body is held, and the thread calls whatever this holds when it runs.
static void (*writer_body)(void);

static void *run_writer_body(void *) {
    writer_body();
    return nullptr;
}

// A detached thread with every signal blocked, so that signals keep reaching the
// thread that waits for them.
static bool start_quiet_thread(void *(*body)(void *), void *argument) {
    // The new thread inherits the creator's mask, so every signal is blocked only around
    // pthread_create. The creator's own mask is restored whether or not the start worked.
    sigset_t all, before;
    sigfillset(&all);
    if (pthread_sigmask(SIG_BLOCK, &all, &before) != 0) {
        return false;
    }
    pthread_t thread;
    bool started = pthread_create(&thread, nullptr, body, argument) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (started) {
        pthread_detach(thread);
    }
    return started;
}

bool platform_start_writer_thread(void (*body)(void)) {
    PLATFORM_STAND_IN(start_writer_thread, (body));
    writer_body = body;
    return start_quiet_thread(run_writer_body, nullptr);
}

namespace {
// The body and argument are kept on the heap so they outlive the starting call. The new thread
// copies this, then deletes it.
struct decoder_start {
    void (*body)(void *);
    void *argument;
};
} // namespace

static void *run_decoder_body(void *start) {
    decoder_start copy = *static_cast<decoder_start *>(start);
    // It is freed before the body runs, so a body that never returns holds nothing of it.
    delete static_cast<decoder_start *>(start);
    copy.body(copy.argument);
    return nullptr;
}

bool platform_start_decoder_thread(void (*body)(void *), void *argument) {
    PLATFORM_STAND_IN(start_decoder_thread, (body, argument));
    decoder_start *start = new (std::nothrow) decoder_start{body, argument};
    if (start == nullptr) {
        return false;
    }
    // On a failed start no thread owns it, so it is deleted here.
    if (!start_quiet_thread(run_decoder_body, start)) {
        delete start;
        return false;
    }
    return true;
}

unsigned platform_processor_count(void) {
    // This counts the CPUs the process may run on, which can be fewer than those online. Failing
    // that it takes the online count, and never less than 1.
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    }
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

platform_file platform_create_file(const wchar_t *path) {
    PLATFORM_STAND_IN(create_file, (path));
    char *narrow = wide_to_utf8_copy(path);
    // O_NOFOLLOW makes a final link fail the open rather than be written through. O_TRUNC empties
    // an existing file, and mode 0700 applies only to a new one.
    int fd = open(narrow, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0700);
    long error = errno;
    free(narrow);
    if (fd < 0) {
        platform_saved_error = error;
        return platform_no_file;
    }
    return fd;
}

bool platform_write_file(platform_file file, const void *data, size_t size) {
    PLATFORM_STAND_IN(write_file, (file, data, size));
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped and
        // retries interrupted calls.
        ssize_t written = write(static_cast<int>(file), p, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            platform_saved_error = errno;
            return false;
        }
        p += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

void platform_close_file(platform_file file) {
    PLATFORM_STAND_IN(close_file, (file));
    close(static_cast<int>(file));
}

bool platform_file_size(const wchar_t *path, uint64_t *size, uint64_t *identity) {
    PLATFORM_STAND_IN(file_size, (path, size, identity));
    struct stat info;
    // A link is not followed, so it fails the regular-file test with EINVAL. The inode number
    // serves as the identity.
    if (!lstat_wide(path, &info)) {
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        platform_saved_error = EINVAL;
        return false;
    }
    *size = static_cast<uint64_t>(info.st_size);
    *identity = static_cast<uint64_t>(info.st_ino);
    return true;
}

void *platform_read_file(const wchar_t *path, size_t limit, size_t *size) {
    PLATFORM_STAND_IN(read_file, (path, limit, size));
    char *narrow = wide_to_utf8_copy(path);
    // A FIFO or a device would block the open, or the read, for ever.
    int fd = open(narrow, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    // errno is saved even when the open succeeds, but it counts only when fd is negative.
    platform_saved_error = errno;
    free(narrow);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info;
    char *data = nullptr;
    // A file that is not regular or is over limit gives null with no new error. *size is written
    // once the file passes, even if the read then fails.
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<uint64_t>(info.st_size) <= limit) {
        size_t length = static_cast<size_t>(info.st_size);
        // Even an empty file gets a buffer (length + 1 is at least 1), so null still means
        // failure.
        data = static_cast<char *>(malloc(length + 1));
        size_t done = 0;
        while (data != nullptr && done < length) {
            ssize_t got = read(fd, data + done, length - done);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                // Shorter than it was a moment ago: not the file that was measured.
                platform_saved_error = got < 0 ? errno : EIO;
                free(data);
                data = nullptr;
                break;
            }
            done += static_cast<size_t>(got);
        }
        *size = length;
    }
    close(fd);
    return data;
}

// A directory that only this user or the administrator can change, or one whose
// sticky bit keeps others from renaming what is not theirs.
static bool is_trusted_directory(const char *path) {
    // The directory must be owned by the effective user or root, and either have no group or other
    // write bit or have the sticky bit set.
    struct stat info;
    return lstat(path, &info) == 0 && S_ISDIR(info.st_mode) &&
           (info.st_uid == geteuid() || info.st_uid == 0) &&
           ((info.st_mode & 022) == 0 || (info.st_mode & S_ISVTX) != 0);
}

// The walk gives up after this many links, so a loop of links ends in failure.
enum : size_t { followed_link_limit = 40 };

// Walks path (absolute) one component at a time as the system would, into resolved
// (PATH_MAX + 1 bytes): each directory on the way must be trusted, and each link
// this user's or the administrator's, so that nobody else decides where the walk
// leads (a link another user planted in /tmp, say). Whatever follows the first
// component that does not exist is appended as it is, to be made later.
static bool resolve_trusted(const char *path, char *resolved) {
    // These are static, so each call reuses the same storage. pending is twice PATH_MAX so that a
    // link target can be put in front of the rest.
    static char pending[2 * (PATH_MAX + 1)], link[PATH_MAX + 1];
    size_t pending_length = strlen(path);
    if (path[0] != '/' || pending_length > PATH_MAX || !is_trusted_directory("/")) {
        return false;
    }
    memcpy(pending, path, pending_length + 1);
    strcpy(resolved, "/");
    size_t used = 0, links = 0; // resolved's length, "/" counted as 0
    for (const char *p = pending; *p != 0;) {
        while (*p == '/') {
            ++p;
        }
        const char *end = strchrnul(p, '/');
        size_t part = static_cast<size_t>(end - p);
        // Empty and "." components add nothing.
        if (part == 0 || (part == 1 && p[0] == '.')) {
            p = end;
            continue;
        }
        if (part == 2 && p[0] == '.' && p[1] == '.') {
            // ".." drops the last component: "/usr/lib" with used 8 backs up to 4, leaving "/usr".
            // At the root it stays "/".
            while (used > 0 && resolved[used] != '/') {
                --used;
            }
            resolved[used == 0 ? 1 : used] = 0;
            p = end;
            continue;
        }
        // Each component is appended on trial and examined with lstat, without following it.
        if (used + 1 + part > PATH_MAX) {
            return false;
        }
        resolved[used] = '/';
        memcpy(resolved + used + 1, p, part);
        resolved[used + 1 + part] = 0;
        struct stat info;
        if (lstat(resolved, &info) != 0) {
            // The rest is still to be made: it must not climb back out.
            size_t rest = strlen(p);
            bool climbs = strstr(p, "/..") != nullptr || strncmp(p, "../", 3) == 0;
            // Only a missing entry ends the walk with success; any other lstat error fails it.
            // With "/home/u/new/sub" where new is missing, "new/sub" is appended unchecked.
            if (errno != ENOENT || climbs || used + 1 + rest > PATH_MAX) {
                return false;
            }
            memcpy(resolved + used + 1, p, rest + 1);
            return true;
        }
        if (S_ISLNK(info.st_mode)) {
            ssize_t length = readlink(resolved, link, PATH_MAX);
            // Each link counts toward the limit and must be owned by the effective user or root.
            if (++links > followed_link_limit || length <= 0 ||
                (info.st_uid != geteuid() && info.st_uid != 0)) {
                return false;
            }
            // A relative target is taken from the link's directory, so the link's own name is cut
            // off. An absolute target restarts from the root.
            resolved[used == 0 ? 1 : used] = 0;
            if (link[0] == '/') {
                strcpy(resolved, "/");
                used = 0;
            }
            // The link's target takes its place in what is left to walk.
            size_t rest = strlen(end);
            if (static_cast<size_t>(length) + rest >= sizeof pending) {
                return false;
            }
            // The unwalked rest is moved up first, then the target goes in front. A link "b" to
            // "x/y" with rest "/c" leaves "x/y/c".
            memmove(pending + length, end, rest + 1);
            memcpy(pending, link, static_cast<size_t>(length));
            p = pending;
            continue;
        }
        // Any component that is not a link, the last one included, must be a trusted directory, so
        // a regular file fails the walk.
        if (!is_trusted_directory(resolved)) {
            return false;
        }
        used += 1 + part;
        p = end;
    }
    return true;
}

bool platform_trusted_folder(wchar_t *path, size_t capacity) {
    PLATFORM_STAND_IN(trusted_folder, (path, capacity));
    // The resolved path replaces path only when it fits with its terminator. Otherwise path is
    // left as it was and the answer is false.
    static char resolved[PATH_MAX + 1];
    char *narrow = wide_to_utf8_copy(path);
    bool trusted = narrow != nullptr && resolve_trusted(narrow, resolved);
    free(narrow);
    wchar_t *wide = trusted ? utf8_to_wide_copy(resolved) : nullptr;
    trusted = wide != nullptr && wcslen(wide) < capacity;
    if (trusted) {
        memcpy(path, wide, (wcslen(wide) + 1) * sizeof(wchar_t));
    }
    free(wide);
    return trusted;
}

// A non-zero return stops nftw, which then answers that value.
static int make_entry_read_only(const char *path, const struct stat *info, int kind, struct FTW *) {
    // Folders stay the user's to change, so that an ordinary rm -r removes them.
    if (kind == FTW_SL || kind == FTW_D) {
        return 0;
    }
    // The mask clears every write bit and keeps the rest, so 0755 becomes 0555. An entry that is
    // neither a file, a directory nor a link (one that cannot be read or examined) fails with
    // EACCES.
    if (kind != FTW_F || chmod(path, info->st_mode & 07555) != 0) {
        platform_saved_error = kind == FTW_F ? errno : EACCES;
        return 1;
    }
    return 0;
}

bool platform_make_read_only(const wchar_t *path) {
    PLATFORM_STAND_IN(make_read_only, (path));
    char *narrow = wide_to_utf8_copy(path);
    enum { open_limit = 16 };
    // FTW_PHYS walks links without following them, and FTW_MOUNT keeps the walk on one file
    // system. At most open_limit directories are held open at once.
    bool done = nftw(narrow, make_entry_read_only, open_limit, FTW_PHYS | FTW_MOUNT) == 0;
    free(narrow);
    return done;
}

enum : int64_t {
    seconds_1601_to_1970 = 11644473600LL,
    intervals_per_second = 10000000LL,
};

// This gives a Windows FILETIME-style count of 100 ns intervals since 1601, taken from the
// modification time. tv_sec 0 gives 11644473600 × 10^7 = 116444736000000000.
bool platform_last_used(const wchar_t *path, int64_t *time) {
    PLATFORM_STAND_IN(last_used, (path, time));
    struct stat info;
    if (!lstat_wide(path, &info)) {
        return false;
    }
    *time =
        (static_cast<int64_t>(info.st_mtim.tv_sec) + seconds_1601_to_1970) * intervals_per_second +
        info.st_mtim.tv_nsec / 100;
    return true;
}

bool platform_mark_used(const wchar_t *path) {
    PLATFORM_STAND_IN(mark_used, (path));
    char *narrow = wide_to_utf8_copy(path);
    // Now for both times; the access time is the system's to keep.
    struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    // The first entry leaves the access time unchanged and the second sets the modification time,
    // which platform_last_used reads, to now. AT_SYMLINK_NOFOLLOW marks a link itself.
    int result = utimensat(AT_FDCWD, narrow, times, AT_SYMLINK_NOFOLLOW);
    long error = errno;
    free(narrow);
    if (result != 0) {
        platform_saved_error = error;
    }
    return result == 0;
}
