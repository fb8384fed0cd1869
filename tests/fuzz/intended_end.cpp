#include "tests/fuzz/intended_end.h"

#include <setjmp.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static jmp_buf core_return;
static bool core_running;
static int core_exit_code;
static int kept_error_descriptor = 2;

// The renamed calls of the core. Outside run_core nothing of the core runs, so a
// call there would be a harness fault: it ends the process as the real call would.
extern "C" [[noreturn]] void onefile_fuzz_exit(int code) {
    if (!core_running) {
        exit(code);
    }
    core_exit_code = code;
    longjmp(core_return, core_exited);
}

extern "C" [[noreturn]] void onefile_fuzz_abort(void) {
    if (!core_running) {
        abort();
    }
    longjmp(core_return, core_aborted);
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
