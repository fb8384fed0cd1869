#include "launcher/fail_run.h"

#include "common/messages.h" // write_message and its kin
#include "launcher/cleanup.h"
#include "platform/end_process.h"

#include <stdio.h>

// A fixed text alone goes to standard output, the stream the launcher's fixed
// texts use, so that whoever reads the program's output sees why it stopped; a
// line that carries details (a path, a spec, the system's code and reason) goes to
// standard error, as a diagnostic of the system it ran on.
static void write_failure_line(const run_status &failure) {
    if (failure.text != nullptr && failure.has_error) {
        write_message_with_text_and_error(stderr, failure.line, failure.text, failure.error);
    } else if (failure.text != nullptr) {
        write_message_with_text(stderr, failure.line, failure.text);
    } else if (failure.has_error) {
        report_system_error(failure.line, failure.error);
    } else {
        write_message(stdout, failure.line);
    }
}

void fail_run(const run_status &failure) {
    // What the run made goes before its line is read: nothing is left once it is.
    cleanup_child_and_directory();
    write_failure_line(failure);
    platform_end_process(platform_end_failure, 2);
}

void end_run_on_failure(const run_status &status) {
    if (status.failed()) {
        fail_run(status);
    }
}
