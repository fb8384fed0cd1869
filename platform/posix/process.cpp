// POSIX: libraries, child processes and console events.
#include "platform/platform.h"
#include "platform/posix/internal.h"
#include "platform/posix/utf8.h"

#include <condition_variable>
#include <dlfcn.h>
#include <errno.h>
#include <mutex>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

void platform_restrict_library_search(void) {
    // dlopen of an absolute path never consults the current directory.
}

void *platform_load_library(const wchar_t *directory, const wchar_t *path) {
    (void)directory; // the library's own dependencies are found through its RUNPATH $ORIGIN
    char *narrow = wide_to_utf8_copy(path);
    void *library = dlopen(narrow, RTLD_NOW);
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
    return dlsym(library, name);
}

// The signals that stand for console events, and the control type each reports.
static const struct {
    int signal;
    uint32_t type;
} console_signals[] = {{SIGINT, 0}, {SIGQUIT, 1}, {SIGHUP, 2}, {SIGTERM, 6}};

// The console signals that the handler thread receives: those this process was
// not started to ignore (nohup, a background job), which stay ignored as Windows
// keeps an inherited "ignore Ctrl+C"; and the exit query (below). Blocked in the
// registering (main) thread and so in every thread it starts afterwards.
static sigset_t watched_signals;
// The signal mask this process was started with, which its child gets back.
static sigset_t mask_before_registration;
static bool console_signals_blocked;

platform_child platform_start_child(const wchar_t *application, wchar_t *command_line, int argc,
                                    wchar_t **argv) {
    (void)command_line; // the vector itself travels: there is no quoting to lose elements
    (void)argv;
    char *path = wide_to_utf8_copy(application);
    char **vector = static_cast<char **>(calloc(static_cast<size_t>(argc) + 1, sizeof *vector));
    if (vector == nullptr) {
        abort();
    }
    vector[0] = path;
    for (int i = 1; i < argc; ++i) {
        vector[i] = platform_byte_arguments[i];
    }
    // The child gets the signal mask and dispositions this process was started with,
    // not the blocking set up for its handler thread. This process never catches a
    // console signal, so the dispositions it hands on are those it was given.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (console_signals_blocked) {
        posix_spawnattr_setsigmask(&attributes, &mask_before_registration);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    }
    pid_t pid;
    int result = posix_spawn(&pid, path, nullptr, &attributes, vector, environ);
    posix_spawnattr_destroy(&attributes);
    free(vector);
    free(path);
    if (result != 0) {
        platform_saved_error = result;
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
        return 128u + static_cast<uint32_t>(WTERMSIG(status));
    }
    return 1;
}

wchar_t **platform_command_line_arguments(int *count) {
    return platform_arguments(count);
}

static int (*console_handler)(uint32_t type);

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

static bool console_signal_pending(void) {
    sigset_t pending;
    sigpending(&pending);
    for (const auto &entry : console_signals) {
        if (sigismember(&watched_signals, entry.signal) && sigismember(&pending, entry.signal)) {
            return true;
        }
    }
    return false;
}

// Receives the console signals one by one, outside signal context; after the
// handler has run, the signal's default action ends the process, so that its end
// tells the truth.
static void *console_signal_thread(void *) {
    for (;;) {
        int received;
        if (sigwait(&watched_signals, &received) != 0) {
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
        for (const auto &entry : console_signals) {
            if (entry.signal == received) {
                console_handler(entry.type);
            }
        }
        struct sigaction default_action;
        memset(&default_action, 0, sizeof default_action);
        default_action.sa_handler = SIG_DFL;
        sigemptyset(&default_action.sa_mask);
        sigaction(received, &default_action, nullptr);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, received);
        pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        raise(received);
    }
    return nullptr;
}

bool platform_register_console_handler(int (*handler)(uint32_t type)) {
    console_handler = handler;
    sigemptyset(&watched_signals);
    bool any = false;
    for (const auto &entry : console_signals) {
        struct sigaction current;
        if (sigaction(entry.signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
            continue;
        }
        sigaddset(&watched_signals, entry.signal);
        any = true;
    }
    if (!any) {
        return true; // every console event is ignored: nothing to wait for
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
