// POSIX: removing a directory tree that the launcher made. The walk is depth first
// and iterative: it never follows a symbolic link, never enters a mount point (a bind
// mount of the same file system included, which st_dev alone cannot tell), gives
// itself read, write and search permission on each folder it owns before entering
// it, and keeps at most open_stream_limit directory streams open at any depth. A
// level whose stream was closed to keep that bound is opened again through ".." of
// the level below, checked to be the same directory, and read from its start;
// whatever could not be removed is remembered so that it is passed over then.
#include "platform/platform.h"
#include "platform/stand_in.h"
#include "platform/posix/internal.h"
#include "platform/posix/utf8.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h> // makedev
#include <unistd.h>

enum { open_stream_limit = 16 };

struct identity {
    dev_t device;
    ino_t inode;
};

struct level {
    DIR *stream; // null while closed to keep the bound
    identity id;
    char *name; // its name in the level above; null for the top
};

struct walk {
    level *levels;
    size_t depth, levels_capacity;
    identity *left; // entries that stay: passed over when a level is read again
    size_t left_count, left_capacity;
};

static bool same(identity a, identity b) {
    return a.device == b.device && a.inode == b.inode;
}

// Grows an array of element_size elements to hold one more; false when memory is short.
static bool reserve_one(void **array, size_t count, size_t *capacity, size_t element_size) {
    if (count < *capacity) {
        return true;
    }
    size_t grown = *capacity == 0 ? 16 : *capacity * 2;
    void *larger = realloc(*array, grown * element_size);
    if (larger == nullptr) {
        return false;
    }
    *array = larger;
    *capacity = grown;
    return true;
}

static void remember_left(walk &w, identity id) {
    if (reserve_one(reinterpret_cast<void **>(&w.left), w.left_count, &w.left_capacity,
                    sizeof *w.left)) {
        w.left[w.left_count++] = id;
    }
}

static bool is_left(const walk &w, identity id) {
    for (size_t i = 0; i < w.left_count; ++i) {
        if (same(w.left[i], id)) {
            return true;
        }
    }
    return false;
}

// The directory name below at (AT_FDCWD: a path), opened for reading once it is
// known to be a real directory on the file system of device and no mount point;
// a folder of this user's is first given full owner permission. -1 otherwise.
// Everything is checked on a descriptor of the directory itself, so a name
// swapped meanwhile is never followed.
static int enter(int at, const char *name, const dev_t *device, identity *id) {
    int path_fd = openat(at, name, O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
    if (path_fd < 0) {
        return -1;
    }
    struct statx info;
    if (statx(path_fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &info) != 0 ||
        (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0 ||
        (device != nullptr && makedev(info.stx_dev_major, info.stx_dev_minor) != *device)) {
        close(path_fd);
        return -1;
    }
    if (info.stx_uid == geteuid() && (info.stx_mode & S_IRWXU) != S_IRWXU) {
        // fchmod cannot act on a path descriptor; its /proc name names the same directory.
        char self[64];
        snprintf(self, sizeof self, "/proc/self/fd/%d", path_fd);
        chmod(self, (info.stx_mode & 07777) | S_IRWXU);
    }
    int fd = openat(path_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(path_fd);
    id->device = makedev(info.stx_dev_major, info.stx_dev_minor);
    id->inode = info.stx_ino;
    return fd;
}

static bool push(walk &w, int fd, identity id, const char *name) {
    if (!reserve_one(reinterpret_cast<void **>(&w.levels), w.depth, &w.levels_capacity,
                     sizeof *w.levels)) {
        close(fd);
        return false;
    }
    DIR *stream = fdopendir(fd);
    char *copy = name != nullptr ? strdup(name) : nullptr;
    if (stream == nullptr || (name != nullptr && copy == nullptr)) {
        stream != nullptr ? closedir(stream) : close(fd);
        free(copy);
        return false;
    }
    w.levels[w.depth++] = {stream, id, copy};
    if (w.depth > open_stream_limit) {
        level &oldest = w.levels[w.depth - 1 - open_stream_limit];
        if (oldest.stream != nullptr) {
            closedir(oldest.stream);
            oldest.stream = nullptr;
        }
    }
    return true;
}

// Opens the level above the top again through "..", if its stream was closed.
// False when ".." is not the directory that was left (it was moved meanwhile).
static bool reopen_parent(walk &w) {
    level &parent = w.levels[w.depth - 2];
    if (parent.stream != nullptr) {
        return true;
    }
    int fd = openat(dirfd(w.levels[w.depth - 1].stream), "..",
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0 || !same({info.st_dev, info.st_ino}, parent.id) ||
        (parent.stream = fdopendir(fd)) == nullptr) {
        if (fd >= 0) {
            close(fd);
        }
        return false;
    }
    return true;
}

// Ends the top level: its directory is removed from the level above, or remembered.
static bool pop(walk &w) {
    if (!reopen_parent(w)) {
        return false;
    }
    level &top = w.levels[w.depth - 1];
    closedir(top.stream);
    if (unlinkat(dirfd(w.levels[w.depth - 2].stream), top.name, AT_REMOVEDIR) != 0) {
        remember_left(w, top.id);
    }
    free(top.name);
    --w.depth;
    return true;
}

// Removes what the top level holds, one entry at a time; a subdirectory becomes
// the new top. False once the top level has been read to its end.
static bool step(walk &w) {
    level &top = w.levels[w.depth - 1];
    int fd = dirfd(top.stream);
    while (struct dirent *entry = readdir(top.stream)) {
        const char *name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
            continue;
        }
        // A plain file, as the listing tells it, goes without a look of its own (an
        // interpreter's library is thousands of them); it is known by the listing's
        // inode number then, whenever it is listed.
        if (entry->d_type == DT_REG) {
            identity id = {top.id.device, entry->d_ino};
            if (!is_left(w, id) && unlinkat(fd, name, 0) != 0) {
                remember_left(w, id);
            }
            continue;
        }
        struct stat info;
        if (fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        identity id = {info.st_dev, info.st_ino};
        if (is_left(w, id)) {
            continue;
        }
        if (!S_ISDIR(info.st_mode)) {
            if (unlinkat(fd, name, 0) != 0) {
                remember_left(w, id);
            }
            continue;
        }
        dev_t device = top.id.device;
        int child = enter(fd, name, &device, &id);
        if (child < 0) {
            remember_left(w, id); // a mount point stays with what it holds
            continue;
        }
        if (!push(w, child, id, name)) {
            remember_left(w, id);
        }
        return true;
    }
    return false;
}

void platform_remove_tree(const wchar_t *path) {
    PLATFORM_STAND_IN(remove_tree, (path));
    char *narrow = wide_to_utf8_copy(path);
    walk w = {};
    identity id;
    int fd = enter(AT_FDCWD, narrow, nullptr, &id);
    if (fd < 0) {
        struct stat info;
        if (lstat(narrow, &info) == 0 && !S_ISDIR(info.st_mode)) {
            unlink(narrow); // a file or a symbolic link of that name goes as the entry it is
        }
        free(narrow);
        return;
    }
    bool whole = push(w, fd, id, nullptr);
    while (whole && w.depth > 0) {
        if (!step(w)) {
            if (w.depth == 1) {
                closedir(w.levels[0].stream);
                w.depth = 0;
                rmdir(narrow);
            } else {
                whole = pop(w);
            }
        }
    }
    // A level moved away meanwhile ends the walk: what is left stays.
    for (size_t i = 0; i < w.depth; ++i) {
        if (w.levels[i].stream != nullptr) {
            closedir(w.levels[i].stream);
        }
        free(w.levels[i].name);
    }
    free(w.levels);
    free(w.left);
    free(narrow);
}
