#include "tests/fuzz/intended_end.h"

#include "platform/end_process.h"

#include <setjmp.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static jmp_buf core_return;
static bool core_running;
static int core_exit_code;
static int kept_error_descriptor = 2;

// In place of the core's own: its exit after a report and its abort come back to
// run_core. Outside run_core nothing of the core runs, so an end there would be a
// harness fault; it, and every other kind of end, ends the process as the core's
// own function would.
void platform_end_process(platform_end_kind how, int code) {
    if (core_running && how == platform_end_failure) {
        core_exit_code = code;
        longjmp(core_return, core_exited);
    }
    if (core_running && how == platform_end_abort) {
        longjmp(core_return, core_aborted);
    }
    switch (how) {
    case platform_end_failure:
        exit(code);
    case platform_end_abort:
        break;
    case platform_end_at_once:
        _exit(code);
    case platform_end_by_signal:
        raise(code);
        _exit(128 + code);
    case platform_end_elsewhere:
        for (;;) {
            pause();
        }
    }
    abort();
}

core_end run_core(void (*body)(void *context), void *context) {
    core_exit_code = 0;
    core_running = true;
    int jumped = setjmp(core_return);
    if (jumped == 0) {
        body(context);
    }
    core_running = false;
    // What the core printed before its end goes out now, as exit would flush it.
    fflush(stdout);
    fflush(stderr);
    return {jumped == 0 ? core_returned : static_cast<core_end_kind>(jumped), core_exit_code};
}

void keep_standard_error(void) {
    int copy = dup(2);
    if (copy >= 0) {
        kept_error_descriptor = copy;
    }
}

void report_finding(const char *format, ...) {
    char text[4096];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    dprintf(kept_error_descriptor, "==FINDING== %s\n", text);
    abort();
}
