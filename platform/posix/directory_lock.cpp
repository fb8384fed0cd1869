// POSIX: directories in use. A run holds its target directory with a shared flock
// on a descriptor of the directory itself; whoever removes one first takes the
// exclusive lock without waiting, which succeeds only while nobody holds it, and
// then looks in /proc for a process that maps a file from it. So a process that
// runs from the directory holds it with no descriptor of its own: the lock covers
// the moments until its library is loaded, the mapping every moment after.
#include "platform/platform.h"
#include "platform/stand_in.h"
#include "platform/posix/internal.h"
#include "platform/posix/utf8.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h> // SIZE_MAX
#include <stdio.h>  // rename, the maps listings
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

// The directory this process made last (a run's target directory, a kept copy's
// sibling): a process that maps a file below it was started from it, so after this
// process started, unless someone handed an older process the path.
static bool made_known;
static dev_t made_device;
static ino_t made_inode;

bool platform_create_new_directory(const wchar_t *path) {
    PLATFORM_STAND_IN(create_new_directory, (path));
    char *narrow = wide_to_utf8_copy(path);
    int result = mkdir(narrow, 0700);
    long error = errno;
    struct stat made;
    if (result == 0 && lstat(narrow, &made) == 0) {
        made_known = true;
        made_device = made.st_dev;
        made_inode = made.st_ino;
    }
    free(narrow);
    if (result != 0) {
        platform_saved_error = error;
        return false;
    }
    return true;
}

static int open_directory(const wchar_t *path) {
    char *narrow = wide_to_utf8_copy(path);
    int fd = open(narrow, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    free(narrow);
    return fd;
}

// True while path still names the directory open as fd: a claim may have removed
// it between the open and the lock.
static bool still_named(int fd, const wchar_t *path) {
    char *narrow = wide_to_utf8_copy(path);
    struct stat named, held;
    bool same = lstat(narrow, &named) == 0 && fstat(fd, &held) == 0 &&
                named.st_dev == held.st_dev && named.st_ino == held.st_ino;
    free(narrow);
    return same;
}

// The directory open as fd as /proc/<pid>/maps shows the files below it: the
// kernel's path for it (a newline shown as \012) and a closing slash. On the heap;
// null where /proc does not tell.
static char *shown_prefix(int fd) {
    char link[64], path[16384];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, path, sizeof path);
    if (length <= 0 || length == static_cast<ssize_t>(sizeof path) || path[0] != '/') {
        return nullptr;
    }
    path[length] = 0;
    char *prefix = static_cast<char *>(malloc(static_cast<size_t>(length) * 4 + 2));
    if (prefix == nullptr) {
        return nullptr;
    }
    char *out = prefix;
    for (const char *in = path; *in != 0; ++in) {
        if (*in == '\n') {
            memcpy(out, "\\012", 4);
            out += 4;
        } else {
            *out++ = *in;
        }
    }
    memcpy(out, "/", 2);
    return prefix;
}

// True when the maps listing at maps_path names a file below prefix. A line's
// path is its first '/': address, permissions, offset, device and inode hold none.
static bool maps_file_below(const char *maps_path, const char *prefix) {
    FILE *maps = fopen(maps_path, "re");
    if (maps == nullptr) {
        return false; // ended meanwhile, or not ours to read
    }
    size_t prefix_length = strlen(prefix);
    char *line = nullptr;
    size_t capacity = 0;
    bool found = false;
    while (!found && getline(&line, &capacity, maps) > 0) {
        const char *path = strchr(line, '/');
        found = path != nullptr && strncmp(path, prefix, prefix_length) == 0;
    }
    free(line);
    fclose(maps);
    return found;
}

// The start time of the process whose stat listing is at stat_path, in clock ticks
// after boot (its 22nd field, counted after the name's closing parenthesis, since a
// name may hold spaces and parentheses); 0 where it cannot be read.
static unsigned long long process_start(const char *stat_path) {
    int fd = open(stat_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    char text[1024];
    ssize_t length = read(fd, text, sizeof text - 1);
    close(fd);
    text[length > 0 ? length : 0] = 0;
    const char *field = strrchr(text, ')');
    for (int skipped = 0; field != nullptr && skipped < 20; ++skipped) {
        field = strchr(field + 1, ' ');
    }
    return field == nullptr ? 0 : strtoull(field + 1, nullptr, 10);
}

// Reading a process's maps costs the kernel a line for each of its mappings, some
// thousand for a compiler or a browser: for the directory this process made, only
// the processes that started no earlier than this one are read, which are the
// only ones that can have been started from it. 0 (read every one) otherwise.
static unsigned long long earliest_start_to_read(int fd) {
    struct stat held;
    if (!made_known || fstat(fd, &held) != 0 || held.st_dev != made_device ||
        held.st_ino != made_inode) {
        return 0;
    }
    return process_start("/proc/self/stat");
}

// True when a process other than this one, as far as /proc shows, maps a file
// below the directory open as fd: a run's application whose library was loaded
// from there, a process it forked (a daemon that outlives it), a program started
// from there. Where /proc is missing, nothing is seen.
static bool mapped_by_another_process(int fd) {
    char *prefix = shown_prefix(fd);
    if (prefix == nullptr) {
        return false;
    }
    unsigned long long earliest = earliest_start_to_read(fd);
    // This process by the number that /proc gives it, which differs from getpid()
    // where /proc belongs to an outer pid namespace.
    char self[32] = "";
    ssize_t length = readlink("/proc/self", self, sizeof self - 1);
    self[length > 0 ? length : 0] = 0;
    DIR *processes = opendir("/proc");
    bool found = false;
    while (processes != nullptr && !found) {
        struct dirent *entry = readdir(processes);
        if (entry == nullptr) {
            break;
        }
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9' || strcmp(entry->d_name, self) == 0) {
            continue;
        }
        char listing[64];
        if (earliest != 0) {
            snprintf(listing, sizeof listing, "/proc/%.20s/stat", entry->d_name);
            unsigned long long start = process_start(listing);
            if (start != 0 && start < earliest) {
                continue;
            }
        }
        snprintf(listing, sizeof listing, "/proc/%.20s/maps", entry->d_name);
        found = maps_file_below(listing, prefix);
    }
    if (processes != nullptr) {
        closedir(processes);
    }
    free(prefix);
    return found;
}

platform_file platform_hold_directory(const wchar_t *path) {
    PLATFORM_STAND_IN(hold_directory, (path));
    int fd = open_directory(path);
    if (fd < 0) {
        return platform_no_file;
    }
    int locked;
    while ((locked = flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0 || !still_named(fd, path)) {
        close(fd);
        return platform_no_file;
    }
    return fd;
}

platform_claim platform_claim_directory(const wchar_t *path, platform_file *lock) {
    PLATFORM_STAND_IN(claim_directory, (path, lock));
    int fd = static_cast<int>(*lock);
    *lock = platform_no_file;
    if (fd < 0 && (fd = open_directory(path)) < 0) {
        return platform_claim_no_directory;
    }
    // Turning a shared lock into the exclusive one may give the shared one up first:
    // when another holder remains, this process holds nothing afterwards.
    int locked;
    while ((locked = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
        close(fd);
        return platform_claim_in_use;
    }
    if (!still_named(fd, path)) {
        close(fd);
        return platform_claim_no_directory;
    }
    // Runs that loaded their library from it hold it by that alone (see
    // platform_keep_hold_apart); what they started, by the files it maps too.
    if (mapped_by_another_process(fd)) {
        close(fd);
        return platform_claim_in_use;
    }
    *lock = fd;
    return platform_claimed;
}

bool platform_move_held_directory(const wchar_t *from, const wchar_t *to, platform_file *hold) {
    PLATFORM_STAND_IN(move_held_directory, (from, to, hold));
    char *narrow_from = wide_to_utf8_copy(from);
    char *narrow_to = wide_to_utf8_copy(to);
    // The lock belongs to the directory, not its name: it moves along. rename()
    // replaces an empty directory at to, never one with anything in it.
    int result = rename(narrow_from, narrow_to);
    platform_saved_error = errno;
    free(narrow_from);
    free(narrow_to);
    return result == 0;
}

platform_file platform_hold_directory_to_move(const wchar_t *path) {
    PLATFORM_STAND_IN(hold_directory_to_move, (path));
    platform_system_only one_call;
    return platform_hold_directory(path); // the lock moves along with the directory
}

bool platform_hold_can_be_kept_apart(void) {
    PLATFORM_STAND_IN(hold_can_be_kept_apart, ());
    return access("/proc/self/maps", R_OK) == 0;
}

bool platform_keep_hold_apart(platform_file *hold) {
    PLATFORM_STAND_IN(keep_hold_apart, (hold));
    int fd = static_cast<int>(*hold);
    if (fd < 0) {
        return false;
    }
    // The claims see this process's use only when /proc shows it, to the user's
    // other processes too: not so for a process that may not be dumped (its
    // launcher file is one its user may run but not read). Otherwise the
    // descriptor stays the hold.
    char *prefix = shown_prefix(fd);
    bool seen = prefix != nullptr && prctl(PR_GET_DUMPABLE) == 1 &&
                maps_file_below("/proc/self/maps", prefix);
    free(prefix);
    if (!seen) {
        return false;
    }
    close(fd);
    *hold = platform_no_file;
    return true;
}

void platform_release_directory(platform_file lock) {
    if (lock != platform_no_file) {
        close(static_cast<int>(lock));
    }
}

bool platform_for_some_own_directories(const wchar_t *path, size_t limit,
                                       bool (*wanted)(const wchar_t *name),
                                       void (*visit)(const wchar_t *name, void *context),
                                       void *context) {
    PLATFORM_STAND_IN(for_some_own_directories, (path, limit, wanted, visit, context));
    int fd = open_directory(path);
    DIR *dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        if (fd >= 0) {
            close(fd);
        }
        return true;
    }
    size_t read = 0;
    struct dirent *entry = nullptr;
    while (read < limit && (entry = readdir(dir)) != nullptr) {
        ++read;
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        wchar_t *name = utf8_to_wide_copy(entry->d_name);
        // The name alone rules out most entries of a crowded folder, without a stat each.
        struct stat info;
        if ((wanted == nullptr || wanted(name)) &&
            fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) &&
            info.st_uid == geteuid()) {
            visit(name, context);
        }
        free(name);
    }
    // Stopped at the limit, the listing may have ended just there: one more entry tells.
    bool ended = read < limit || readdir(dir) == nullptr;
    closedir(dir);
    return ended;
}

void platform_for_each_own_directory(const wchar_t *path,
                                     void (*visit)(const wchar_t *name, void *context),
                                     void *context) {
    PLATFORM_STAND_IN(for_each_own_directory, (path, visit, context));
    platform_system_only one_call;
    platform_for_some_own_directories(path, SIZE_MAX, nullptr, visit, context);
}
