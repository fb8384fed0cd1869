// The launcher's entry and its two roles.
#pragma once

#include "common/shared_state.h"

// Runs the launcher; its result becomes the process exit code.
int launcher_main(void);
// Parent instance unless QUARLO_ONEFILE_PARENT names a live process running this
// same executable (or, where its image cannot be read, the process that started
// this one).
instance_role detect_instance_role(void);
// Loads the main DLL from the target directory and returns what its run_code
// returns (the child role, and a run from kept files). When the library cannot be
// loaded, renew (unless null) may put a fresh copy in its place, which is tried
// once more; loaded (unless null) is called once it is. A failure, or no main DLL
// named at all, ends the process with exit code 2.
int start_main_dll(bool (*renew)(void), void (*loaded)(void));
