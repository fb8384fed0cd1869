// Naming a run's target directory: its path spec expanded and made absolute;
// nothing is created here.
#pragma once

#include "common/run_status.h"

// A run-unique directory from the launcher's own spec (the built-in one unless it
// was packed with another; a cache folder is no such spec), into
// target_directory (path_capacity units). A spec that names what the system cannot
// tell, or a path too long to make absolute, gives the spec's failure line.
run_status name_run_directory(wchar_t *target_directory);

// A launcher that keeps its files runs from them, unless this is the child of a
// parent that could not use them and unpacked into a run-unique directory: only
// such a parent makes run tokens.
bool runs_from_kept_files(void);

// The child's directory: the kept copy where it runs from one, else the
// one its parent published, else as name_run_directory names it.
run_status name_child_directory(wchar_t *target_directory);

// Parent only: the directory its child, and every run the application starts while
// this run lives, takes up, whatever the application does to TEMP, TMPDIR or HOME.
void publish_run_directory(const wchar_t *target_directory);
