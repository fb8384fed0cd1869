// The one place where a failed run ends.
#pragma once

#include "common/run_status.h"

// Ends the run for failure: a parent's child is ended and its target directory
// removed first (nothing when no directory was made; see cleanup.h), then the
// line is written, then the process exits with code 2.
[[noreturn]] void fail_run(const run_status &failure);

// fail_run when status failed; otherwise nothing.
void end_run_on_failure(const run_status &status);
