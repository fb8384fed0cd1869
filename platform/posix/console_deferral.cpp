// POSIX: console signals deferred for a stretch of work. Blocked, a signal stays
// pending; unblocked again, it takes its default action at once.
#include "platform/platform.h"

#include <signal.h>

static const int deferred_signals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};
static sigset_t deferred, mask_before;
static bool deferring;

void platform_defer_console_events(void) {
    sigemptyset(&deferred);
    for (int number : deferred_signals) {
        struct sigaction current;
        // An ignored signal never comes: nothing to wait for.
        if (sigaction(number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
            sigaddset(&deferred, number);
        }
    }
    deferring = pthread_sigmask(SIG_BLOCK, &deferred, &mask_before) == 0;
}

bool platform_console_event_deferred(void) {
    sigset_t pending;
    if (!deferring || sigpending(&pending) != 0) {
        return false;
    }
    for (int number : deferred_signals) {
        if (sigismember(&deferred, number) && sigismember(&pending, number)) {
            return true;
        }
    }
    return false;
}

void platform_resume_console_events(void) {
    if (deferring) {
        deferring = false;
        pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
    }
}
