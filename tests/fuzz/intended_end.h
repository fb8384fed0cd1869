// The launcher's core ends the process on purpose: exit(2) after its one-line
// report, abort() when a text would not fit its buffer, all through
// platform_end_process. A fuzz target must tell those ends from crashes and go on
// with the next input. Its own platform_end_process (intended_end.cpp), linked
// ahead of the core, takes the place of the core's and jumps back into run_core.
// libFuzzer's and the sanitizers' own calls of exit and abort stay untouched, so
// that a real finding is never taken for an intended end.
#pragma once

enum core_end_kind { core_returned, core_exited, core_aborted };

struct core_end {
    core_end_kind kind;
    int exit_code; // the code given to exit, when kind is core_exited
};

// Runs body(context) and says how it ended. Not re-entrant.
core_end run_core(void (*body)(void *context), void *context);

// Reports a broken promise of the core on the fuzzer's standard error (kept even
// when libFuzzer closes it for the core's chatter) and aborts: libFuzzer then
// saves the input as a crash.
[[noreturn]] void report_finding(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Keeps a descriptor of standard error for report_finding; called from
// LLVMFuzzerInitialize, before libFuzzer closes the standard streams.
void keep_standard_error(void);
