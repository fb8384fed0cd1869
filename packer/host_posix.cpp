/*
 * Implements the host interface with POSIX calls, plus Linux's /proc and auxiliary vector for the
 * packer's own path. Writing below a folder takes a fixed order: hold_folder opens the top folder
 * once and records the file mode from the umask, create_file_below walks each relative path from
 * that descriptor one level at a time with openat, and release_folder closes it after the last
 * file. Reads of executables go through open_file_size and read_file_range, which use pread so
 * that reads at any offset do not move the file's offset.
 */
#include "packer/host.h"

#include <algorithm>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h> // getauxval(AT_EXECFN)
#include <sys/stat.h>
#include <unistd.h>

const char host_path_separators[] = "/";

path_info inspect_path(const std::string &path, bool follow) {
    struct stat info;
    path_info result;
    // Without follow, lstat reports a link itself as link rather than what it points to.
    if ((follow ? stat(path.c_str(), &info) : lstat(path.c_str(), &info)) != 0) {
        result.error = errno;
        return result;
    }
    result.kind = S_ISREG(info.st_mode)   ? path_kind::file
                  : S_ISDIR(info.st_mode) ? path_kind::directory
                  : S_ISLNK(info.st_mode) ? path_kind::link
                                          : path_kind::other;
    result.size = static_cast<uint64_t>(info.st_size);
    return result;
}

bool list_directory(const std::string &dir, std::vector<std::string> &names, std::string &error) {
    DIR *handle = opendir(dir.c_str());
    if (handle == nullptr) {
        error = dir + ": cannot read directory: " + strerror(errno);
        return false;
    }
    // Names are appended to whatever names already holds, in the order readdir gives them.
    while (struct dirent *entry = readdir(handle)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            names.push_back(entry->d_name);
        }
    }
    closedir(handle);
    return true;
}

std::string real_path(const std::string &path) {
    char *resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return "";
    }
    std::string text = resolved;
    free(resolved);
    return text;
}

FILE *open_file(const std::string &path, const char *mode) {
    return fopen(path.c_str(), mode);
}

struct held_folder {
    int fd;
    mode_t file_mode; // what this user's files that may run get: 0777 less the umask
};

namespace {

// The folder named part in the folder open at at, made when missing; never a
// symbolic link. -1 with errno set.
int open_folder_at(int at, const char *part) {
    // EEXIST is let through so an existing folder is simply opened; whether that name is a real
    // folder is left to the O_NOFOLLOW | O_DIRECTORY open.
    if (mkdirat(at, part, 0755) != 0 && errno != EEXIST) {
        return -1;
    }
    int fd = openat(at, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // When the open fails with ENOTDIR and the name turns out to be a symbolic link, errno becomes
    // ELOOP, the code create_file_below documents for a link.
    if (fd < 0 && errno == ENOTDIR) {
        struct stat info;
        if (fstatat(at, part, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
            errno = ELOOP;
        }
    }
    return fd;
}

// A file of one name, opened without following a link and truncated only once it
// is known to be that; -1 with errno set.
int create_plain_file_at(int at, const char *name, mode_t mode) {
    // Non-blocking: opening a FIFO planted there would wait for a reader for ever.
    int fd = openat(at, name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
    if (fd < 0) {
        if (errno == ENXIO) { // a FIFO without a reader
            errno = EISDIR;
        }
        return -1;
    }
    struct stat info;
    // The kind and link count are checked on the opened descriptor before truncating, so a device,
    // folder or file with other names is never emptied; fchmod then gives an existing file the
    // same mode a new one gets.
    int failure = fstat(fd, &info) != 0    ? errno
                  : !S_ISREG(info.st_mode) ? EISDIR
                  : info.st_nlink > 1      ? EMLINK
                  : ftruncate(fd, 0) != 0  ? errno
                  : fchmod(fd, mode) != 0  ? errno
                                           : 0;
    if (failure != 0) {
        close(fd);
        errno = failure;
        return -1;
    }
    return fd;
}

} // namespace

held_folder *hold_folder(const std::string &dir) {
    // A trailing slash would have the system follow a link there.
    std::string path = dir;
    // Keeps a lone "/" intact: "out//" becomes "out".
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    int fd = open_folder_at(AT_FDCWD, path.c_str());
    if (fd < 0) {
        return nullptr;
    }
    // The umask can only be read by setting it, so it is set to 0 and put back at once; a umask of
    // 022 gives file_mode 0755.
    mode_t mask = umask(0);
    umask(mask);
    return new held_folder{fd, static_cast<mode_t>(0777 & ~mask)};
}

void release_folder(held_folder *folder) {
    close(folder->fd);
    delete folder;
}

FILE *create_file_below(held_folder *folder, const std::string &relative, std::string &failed) {
    int at = folder->fd;
    size_t start = 0;
    // For "a/b/c.txt" this opens a in the held folder, then b in a, closing a, and creates c.txt
    // in b; if b fails, failed is "a/b".
    for (size_t slash; (slash = relative.find('/', start)) != std::string::npos;
         start = slash + 1) {
        int next = open_folder_at(at, relative.substr(start, slash - start).c_str());
        // errno is saved before close, which may overwrite it, and the held folder's own
        // descriptor is never closed here.
        int saved = errno;
        if (at != folder->fd) {
            close(at);
        }
        if (next < 0) {
            failed = relative.substr(0, slash);
            errno = saved;
            return nullptr;
        }
        at = next;
    }
    int fd = create_plain_file_at(at, relative.c_str() + start, folder->file_mode);
    int saved = errno;
    if (at != folder->fd) {
        close(at);
    }
    FILE *file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
        // When fdopen fails, its errno is kept and the descriptor closed, since no FILE owns it
        // yet.
        if (fd >= 0) {
            saved = errno;
            close(fd);
        }
        failed = relative;
        errno = saved;
    }
    return file;
}

bool mark_executable(FILE *file) {
    return fchmod(fileno(file), 0755) == 0;
}

bool make_directory(const std::string &path) {
    return mkdir(path.c_str(), 0755) == 0;
}

bool replace_file(const std::string &from, const std::string &to) {
    return rename(from.c_str(), to.c_str()) == 0;
}

bool remove_file(const std::string &path) {
    return unlink(path.c_str()) == 0;
}

bool stderr_is_terminal(void) {
    return isatty(2) != 0;
}

std::string own_executable_path(void) {
    char path[PATH_MAX];
    // readlink adds no terminating NUL, so the string is built from the returned length.
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length > 0) {
        return std::string(path, static_cast<size_t>(length));
    }
    // Without /proc (a chroot without it): the name the system started, which a
    // shell gives with its folder, its links resolved as /proc would show them.
    const char *started = reinterpret_cast<const char *>(getauxval(AT_EXECFN));
    std::string resolved = started != nullptr ? real_path(started) : "";
    return resolved.empty() ? "." : resolved;
}

uint64_t open_file_size(FILE *file) {
    struct stat info;
    // A failed fstat and a size of 0 or less both give 0.
    return fstat(fileno(file), &info) == 0 && info.st_size > 0 ? static_cast<uint64_t>(info.st_size)
                                                               : 0;
}

bool read_file_range(FILE *file, uint64_t offset, size_t count, std::string &out) {
    // out is sized first and filled in place; pread may return fewer bytes than asked, so the loop
    // continues from done, retries on EINTR, and fails on an error or end of file (0).
    out.assign(count, '\0');
    size_t done = 0;
    while (done < count) {
        ssize_t got =
            pread(fileno(file), &out[done], count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

uint64_t physical_memory_size(void) {
    long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGESIZE);
    return pages > 0 && page_size > 0
               ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size)
               : 0;
}

namespace {

void append_path_list(const char *list, std::vector<std::string> &folders) {
    std::string text = list == nullptr ? "" : list;
    size_t start = 0;
    while (start < text.size()) {
        size_t colon = text.find(':', start);
        // For "/x::/y:" the empty entries are skipped, giving "/x" then "/y".
        std::string entry = text.substr(start, colon == std::string::npos ? colon : colon - start);
        if (!entry.empty()) {
            folders.push_back(entry);
        }
        start = colon == std::string::npos ? text.size() : colon + 1;
    }
}

} // namespace

std::vector<std::string> host_library_folders(bool windows_target) {
    std::vector<std::string> folders;
    if (!windows_target) {
        append_path_list(getenv("LD_LIBRARY_PATH"), folders);
        for (const char *folder : {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib64",
                                   "/usr/lib64", "/usr/local/lib", "/lib", "/usr/lib"}) {
            folders.push_back(folder);
        }
        return folders;
    }
    // Debian's and Fedora's MinGW-w64 sysroots, then each compiler's runtime
    // folder, newest version first.
    for (const char *folder : {"/usr/x86_64-w64-mingw32/bin", "/usr/x86_64-w64-mingw32/lib",
                               "/usr/x86_64-w64-mingw32/sys-root/mingw/bin"}) {
        folders.push_back(folder);
    }
    for (const char *root :
         {"/usr/lib/gcc/x86_64-w64-mingw32", "/usr/lib64/gcc/x86_64-w64-mingw32"}) {
        std::vector<std::string> versions;
        std::string ignored;
        // A root that cannot be listed adds nothing.
        if (list_directory(root, versions, ignored)) {
            std::sort(versions.begin(), versions.end(),
                      [](const std::string &a, const std::string &b) {
                          // Versions sort by their leading number, highest first, ties by text:
                          // "9", "12-win32" and "10" give 12-win32, 10, 9.
                          long left = strtol(a.c_str(), nullptr, 10),
                               right = strtol(b.c_str(), nullptr, 10);
                          return left != right ? left > right : a < b;
                      });
            for (const std::string &version : versions) {
                folders.push_back(std::string(root) + "/" + version);
            }
        }
    }
    return folders;
}
