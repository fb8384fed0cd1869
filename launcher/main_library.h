// Running the application: its main library loaded from the directory a run uses,
// its run_code called with the launcher's arguments.
#pragma once

#include "common/run_status.h"

// Publishes QUARLO_ONEFILE_DIRECTORY and QUARLO_ORIGINAL_ARGV0 for the application.
void publish_application_variables(void);

// Loads main_library from directory and sets *exit_code to what its run_code
// returns (the child role, and a run from a kept copy). When the library cannot be
// loaded, renew (unless null) may put a fresh copy at the same path (*renewed),
// which is tried once more; loaded (unless null) is called once it is. A library
// that cannot be loaded, or none named at all, gives the load failure's line; one
// without run_code the entry point's.
run_status start_main_library(const wchar_t *directory, const wchar_t *main_library,
                              run_status (*renew)(bool *renewed), void (*loaded)(void),
                              int *exit_code);
