// POSIX: directories in use. A run holds its target directory with a shared flock
// on a descriptor of the directory itself; whoever removes one first takes the
// exclusive lock without waiting, which succeeds only while nobody holds it.
#include "platform/platform.h"
#include "platform/posix/internal.h"
#include "platform/posix/utf8.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h> // SIZE_MAX
#include <stdio.h>  // rename
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

bool posix_create_new_directory(const wchar_t *path) {
    char *narrow = wide_to_utf8_copy(path);
    int result = mkdir(narrow, 0700);
    long error = errno;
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

platform_file posix_hold_directory(const wchar_t *path) {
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

platform_claim posix_claim_directory(const wchar_t *path, platform_file *lock) {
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
    *lock = fd;
    return platform_claimed;
}

bool posix_move_held_directory(const wchar_t *from, const wchar_t *to, platform_file *) {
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

platform_file posix_hold_directory_to_move(const wchar_t *path) {
    return posix_hold_directory(path); // the lock moves along with the directory
}

// A descriptor that becomes readable when this process ends; -1 where the system
// has none.
static int descriptor_of_this_process(void) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
#else
    return -1;
#endif
}

// The keeper of a hold: a session of its own, so that the signals a terminal sends
// the launcher's group do not end it first, with nothing open but the lock (as 3)
// and the launcher's descriptor (as 4); it ends when the launcher has ended.
[[noreturn]] static void keep_until_launcher_ends(int lock, int launcher) {
    setsid();
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    static const int ignored[] = {SIGINT,  SIGQUIT, SIGHUP,  SIGTERM,
                                  SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM};
    for (int number : ignored) {
        sigaction(number, &ignore, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Above every descriptor that is moved next, so that no move overwrites another.
    int high_lock = fcntl(lock, F_DUPFD, 5), high_launcher = fcntl(launcher, F_DUPFD, 5);
    int null = open("/dev/null", O_RDWR);
    if (high_lock < 0 || high_launcher < 0 || null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 ||
        dup2(null, 2) < 0 || dup2(high_lock, 3) < 0 || dup2(high_launcher, 4) < 0) {
        _exit(1);
    }
    // The standard streams of whoever started the launcher (a pipe read to its end)
    // and everything else are let go.
    long limit = sysconf(_SC_OPEN_MAX);
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 5u, ~0u, 0u) == 0) {
        limit = 0;
    }
#endif
    for (long fd = 5; fd < limit && fd < (1L << 20); ++fd) {
        close(static_cast<int>(fd));
    }
    struct pollfd ended = {4, POLLIN, 0};
    while (poll(&ended, 1, -1) < 0 && errno == EINTR) {
    }
    _exit(0);
}

bool posix_keep_hold_apart(platform_file *hold) {
    int launcher = descriptor_of_this_process();
    if (launcher < 0 || *hold == platform_no_file) {
        if (launcher >= 0) {
            close(launcher);
        }
        return false;
    }
    // The keeper is started by a process in between that ends at once: it is no
    // child of this one, whose application may wait for all of its children.
    pid_t middle = fork();
    if (middle == 0) {
        pid_t keeper = fork();
        if (keeper == 0) {
            keep_until_launcher_ends(static_cast<int>(*hold), launcher);
        }
        _exit(keeper > 0 ? 0 : 1);
    }
    close(launcher);
    int status = 0;
    while (middle > 0 && waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    if (middle < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return false;
    }
    // The keeper's descriptor shares this lock: it stays held after this close.
    close(static_cast<int>(*hold));
    *hold = platform_no_file;
    return true;
}

void platform_release_directory(platform_file lock) {
    if (lock != platform_no_file) {
        close(static_cast<int>(lock));
    }
}

bool posix_for_some_own_directories(const wchar_t *path, size_t limit,
                                    bool (*wanted)(const wchar_t *name),
                                    void (*visit)(const wchar_t *name, void *context),
                                    void *context) {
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

void posix_for_each_own_directory(const wchar_t *path,
                                  void (*visit)(const wchar_t *name, void *context),
                                  void *context) {
    posix_for_some_own_directories(path, SIZE_MAX, nullptr, visit, context);
}
