// The one way the launcher ends its own process. Every intended end goes through
// platform_end_process, so that a build that must outlive those ends (the fuzz
// targets) puts its own definition in place of this one function.
#pragma once

enum platform_end_kind {
    // exit(code): the run has said why it stops; the C runtime flushes the
    // standard streams and runs what was registered with atexit.
    platform_end_failure,
    // abort(): a buffer that a result does not fit (never cut short), or a
    // caller's mistake.
    platform_end_abort,
    // _exit(code): a forked child before its exec, where nothing of the parent's
    // may run and only async-signal-safe calls are allowed.
    platform_end_at_once,
    // raise(code), the signal's default action restored and the signal unblocked
    // in this thread by the caller, so that the process ends as the signal would
    // end it; _exit(128 + code) should the signal not end it.
    platform_end_by_signal,
    // Another thread is ending the process: this one waits for that end.
    platform_end_elsewhere,
};

[[noreturn]] void platform_end_process(platform_end_kind how, int code = 0);
