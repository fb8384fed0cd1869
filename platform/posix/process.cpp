// POSIX: libraries, child processes and console events.
#include "platform/platform.h"
#include "platform/stand_in.h"
#include "platform/posix/internal.h"
#include "platform/posix/utf8.h"
#include "platform/end_process.h"

#include <condition_variable>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h> // SYS_execveat: fexecve may need /proc
#include <sys/wait.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <time.h>
#include <unistd.h>

extern char **environ;

void platform_restrict_library_search(void) {
    // dlopen of an absolute path never consults the current directory.
}

void *platform_load_library(const wchar_t *directory, const wchar_t *path) {
    PLATFORM_STAND_IN(load_library, (directory, path));
    (void)directory; // the library's own dependencies are found through its RUNPATH $ORIGIN
    char *narrow = wide_to_utf8_copy(path);
    // Global, as if it were linked into a program: libraries that the application
    // loads later (an interpreter's extension modules) resolve against it and its
    // dependencies.
    void *library = dlopen(narrow, RTLD_NOW | RTLD_GLOBAL);
    free(narrow);
    if (library == nullptr) {
        const char *reason = dlerror();
        snprintf(platform_loader_text, sizeof platform_loader_text, "%s",
                 reason != nullptr ? reason : "unknown loader error");
        platform_saved_error = platform_loader_error;
    }
    return library;
}

void *platform_find_symbol(void *library, const char *name) {
    PLATFORM_STAND_IN(find_symbol, (library, name));
    return dlsym(library, name);
}

// The signals that the handler thread receives, and the control type each reports.
// Console signals end the run; the others only concern the child, unless none runs
// yet (they end the run then, as they ended it before anyone listened).
static const struct {
    int signal;
    uint32_t type;
    bool ends_run;
} watched_signal_table[] = {{SIGINT, console_ctrl_c, true},     {SIGQUIT, console_ctrl_break, true},
                            {SIGHUP, console_closed, true},     {SIGTERM, console_shutdown, true},
                            {SIGUSR1, console_shutdown, false}, {SIGUSR2, console_shutdown, false},
                            {SIGALRM, console_shutdown, false}};

// The signals of the table that the handler thread receives: those this process
// was not started to ignore (nohup, a background job), which stay ignored as
// Windows keeps an inherited "ignore Ctrl+C"; and the exit query (below). Blocked in
// the registering (main) thread and so in every thread it starts afterwards.
static sigset_t watched_signals;
// The signal mask this process was started with, which its child gets back.
static sigset_t mask_before_registration;
static bool console_signals_blocked;

// A disposition this process changes for itself, kept as it was given so that the
// child gets it back: SIGCHLD goes to its default (an inherited "ignore" would let
// the kernel reap the child and lose its exit code), SIGPIPE is ignored (a closed
// output must not end the parent before its clean-up).
struct saved_disposition {
    int signal;
    bool saved;
    struct sigaction original;
};
static saved_disposition saved_sigchld = {SIGCHLD, false, {}};
static saved_disposition saved_sigpipe = {SIGPIPE, false, {}};

static void set_own_disposition(saved_disposition *disposition, void (*handler)(int)) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    struct sigaction *original = disposition->saved ? nullptr : &disposition->original;
    if (sigaction(disposition->signal, &action, original) == 0) {
        disposition->saved = true;
    }
}

// Between fork and exec only async-signal-safe calls: another thread may have held
// a lock at the fork. An exec failure reaches the parent through the pipe.
[[noreturn]] static void become_child(char **vector, pid_t parent, int report_fd) {
    for (const saved_disposition *disposition : {&saved_sigchld, &saved_sigpipe}) {
        if (disposition->saved) {
            sigaction(disposition->signal, &disposition->original, nullptr);
        }
    }
    if (console_signals_blocked) {
        sigprocmask(SIG_SETMASK, &mask_before_registration, nullptr);
    }
#ifdef __linux__
    // The application gets the request to end that a console event would give it
    // when the parent ends without its clean-up (SIGKILL); a parent that ended
    // before the request was made is caught by the check after it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) {
        raise(SIGTERM);
    }
#else
    (void)parent;
#endif
    // The running image itself: the file at the launcher's path may have been
    // replaced or removed since this process started. Without /proc, the file held
    // open since the start, found to hold this image.
    int own_image = posix_own_image_descriptor();
    if (own_image >= 0) {
        // Left open across the exec: the child finds its file through it.
        fcntl(own_image, F_SETFD, 0);
        syscall(SYS_execveat, own_image, "", vector, environ, AT_EMPTY_PATH);
        if (errno == ENOSYS) { // a kernel before 3.19: the path it was found at
            fcntl(own_image, F_SETFD, FD_CLOEXEC);
            execve(posix_own_image_without_proc(), vector, environ);
        }
    } else {
        execve("/proc/self/exe", vector, environ);
    }
    int error = errno;
    ssize_t ignored = write(report_fd, &error, sizeof error);
    (void)ignored;
    platform_end_process(platform_end_at_once, 127);
}

const bool platform_child_takes_command_line = false;

platform_child platform_start_child(const wchar_t *application, wchar_t *command_line) {
    PLATFORM_STAND_IN(start_child, (application, command_line));
    // The vector itself travels, so there is no quoting to lose elements, and bytes
    // that are no UTF-8 arrive as they came.
    if (command_line != nullptr) {
        platform_end_process(platform_end_abort);
    }
    char *path = wide_to_utf8_copy(application);
    size_t count = platform_byte_argument_count > 0 ? platform_byte_argument_count : 1;
    char **vector = static_cast<char **>(calloc(count + 1, sizeof *vector));
    if (vector == nullptr) {
        platform_end_process(platform_end_abort);
    }
    vector[0] = path;
    for (size_t i = 1; i < count; ++i) {
        vector[i] = platform_byte_arguments[i];
    }
    set_own_disposition(&saved_sigchld, SIG_DFL);
    int report[2];
    pid_t pid = -1;
    long error = 0;
    if (pipe2(report, O_CLOEXEC) != 0) {
        error = errno;
    } else {
        pid_t parent = getpid();
        pid = fork();
        if (pid == 0) {
            become_child(vector, parent, report[1]);
        }
        error = errno;
        close(report[1]);
        if (pid > 0) {
            // Nothing to read once the exec has closed the pipe; the exec's error otherwise.
            int exec_error = 0;
            ssize_t got;
            do {
                got = read(report[0], &exec_error, sizeof exec_error);
            } while (got < 0 && errno == EINTR);
            if (got == static_cast<ssize_t>(sizeof exec_error)) {
                error = exec_error;
                while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
                }
                pid = -1;
            }
        }
        close(report[0]);
    }
    free(vector);
    free(path);
    if (pid < 0) {
        platform_saved_error = error;
        return platform_no_child;
    }
    return pid;
}

// Waits for the child's end without reaping it, so that its id stays its own.
static bool child_has_ended(pid_t pid, bool block) {
    siginfo_t info;
    for (;;) {
        memset(&info, 0, sizeof info);
        int result =
            waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
        if (result == 0) {
            return info.si_pid == pid;
        }
        if (errno != EINTR) {
            return true; // no such child: nothing left to wait for
        }
    }
}

bool platform_wait_child(platform_child child, uint32_t milliseconds) {
    pid_t pid = static_cast<pid_t>(child);
    if (milliseconds == UINT32_MAX) {
        return child_has_ended(pid, true);
    }
    uint64_t deadline = platform_counter() + static_cast<uint64_t>(milliseconds) * 1000000u;
    for (;;) {
        if (child_has_ended(pid, false)) {
            return true;
        }
        if (platform_counter() >= deadline) {
            return false;
        }
        platform_sleep_ms(5);
    }
}

void platform_terminate_child(platform_child child) {
    kill(static_cast<pid_t>(child), SIGKILL);
}

// The signal that ended the last child released; 0 when it exited.
static int released_child_signal;

uint32_t platform_release_child(platform_child child) {
    int status;
    pid_t result;
    do {
        result = waitpid(static_cast<pid_t>(child), &status, 0);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        return 1;
    }
    if (WIFEXITED(status)) {
        return static_cast<uint32_t>(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        released_child_signal = WTERMSIG(status);
        return 128u + static_cast<uint32_t>(WTERMSIG(status));
    }
    return 1;
}

wchar_t **platform_command_line_arguments(int *count) {
    PLATFORM_STAND_IN(command_line_arguments, (count));
    return platform_arguments(count);
}

static int (*console_handler)(uint32_t type);
static bool (*pass_to_child)(uint32_t event);

void platform_pass_event_to_child(platform_child child, uint32_t event) {
    kill(static_cast<pid_t>(child), static_cast<int>(event));
}

// An exit of another thread (the main thread's own end once the child it waited
// for has ended, or an error while the directory is being removed) must not race
// a console signal that came before it: the process is to end by that signal. So
// the exiting thread first asks the signal thread, with the exit query, a signal
// sent to the whole process as the console signals are; the answer comes only when
// no console signal is pending or being handled. Otherwise the handler ends the
// process while the exiting thread waits.
static int exit_query_signal;
static std::mutex exit_lock;
static std::condition_variable exit_answered;
static bool exit_allowed;

static void ask_the_signal_thread_before_exit(void) {
    kill(getpid(), exit_query_signal);
    std::unique_lock<std::mutex> hold(exit_lock);
    exit_answered.wait(hold, [] { return exit_allowed; });
}

[[noreturn]] static void end_by_default_action(int received) {
    struct sigaction default_action;
    memset(&default_action, 0, sizeof default_action);
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(received, &default_action, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, received);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    platform_end_process(platform_end_by_signal, received);
}

void platform_end_as_released_child(void) {
    if (released_child_signal == 0) {
        return;
    }
    // The child wrote its core file where the system keeps them; one of the
    // launcher's own would only stand beside it.
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // A console signal that came first ends the process by its own number.
    if (console_signals_blocked) {
        ask_the_signal_thread_before_exit();
    }
    end_by_default_action(released_child_signal);
}

static bool console_signal_pending(void) {
    sigset_t pending;
    sigpending(&pending);
    for (const auto &entry : watched_signal_table) {
        if (sigismember(&watched_signals, entry.signal) && sigismember(&pending, entry.signal)) {
            return true;
        }
    }
    return false;
}

// Receives the watched signals one by one, outside signal context, and passes each
// on to the child first, as Windows gives the child a console event itself; after
// the handler has run, the signal's default action ends the process, so that its
// end tells the truth. A signal the kernel sent (a terminal's Ctrl+C, Ctrl+\ or
// hang-up) went to the whole foreground process group, the child included: passed
// on again, an application that counts its interrupts would see two.
static void *console_signal_thread(void *) {
    for (;;) {
        siginfo_t info;
        int received = sigwaitinfo(&watched_signals, &info);
        if (received < 0) {
            continue;
        }
        if (received == exit_query_signal) {
            // A console signal still pending is taken next, and ends the process.
            if (!console_signal_pending()) {
                std::lock_guard<std::mutex> hold(exit_lock);
                exit_allowed = true;
                exit_answered.notify_all();
            }
            continue;
        }
        for (const auto &entry : watched_signal_table) {
            if (entry.signal != received) {
                continue;
            }
            bool from_terminal = info.si_code == SI_KERNEL && entry.ends_run;
            bool passed = !from_terminal && pass_to_child(static_cast<uint32_t>(received));
            if (!entry.ends_run && passed) {
                break;
            }
            console_handler(entry.type);
            end_by_default_action(received);
        }
    }
    return nullptr;
}

bool platform_register_console_handler(int (*handler)(uint32_t type),
                                       bool (*pass_on)(uint32_t event)) {
    PLATFORM_STAND_IN(register_console_handler, (handler, pass_on));
    console_handler = handler;
    pass_to_child = pass_on;
    set_own_disposition(&saved_sigpipe, SIG_IGN);
    sigemptyset(&watched_signals);
    bool any = false;
    for (const auto &entry : watched_signal_table) {
        struct sigaction current;
        if (sigaction(entry.signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
            continue;
        }
        sigaddset(&watched_signals, entry.signal);
        any = true;
    }
    if (!any) {
        return true; // every watched signal is ignored: nothing to wait for
    }
    exit_query_signal = SIGRTMIN;
    sigaddset(&watched_signals, exit_query_signal);
    if (pthread_sigmask(SIG_BLOCK, &watched_signals, &mask_before_registration) != 0) {
        return false;
    }
    console_signals_blocked = true;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, console_signal_thread, nullptr) != 0) {
        pthread_sigmask(SIG_SETMASK, &mask_before_registration, nullptr);
        console_signals_blocked = false;
        return false;
    }
    pthread_detach(thread);
    atexit(ask_the_signal_thread_before_exit);
    return true;
}
