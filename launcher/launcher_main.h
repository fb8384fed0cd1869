// The launcher's entry: one run, as a parent, as its child, or from a kept copy.
#pragma once

// Runs the launcher; its result becomes the process exit code.
int launcher_main(void);
