// Directories that runs left behind: a parent killed or crashed, or an unpack that
// failed, leaves its target directory for ever. Later parents remove them.
#pragma once

#include "platform/platform.h" // platform_file

#include <stddef.h>

// Removes directories in folder that have the target directory's naming form
// (onefile_<digits>_<digits>_<11 token characters>), belong to this user and are
// held by no run, among the first entry_limit entries of its listing. One still in
// use, or another user's, is never touched. True when the listing ended within
// entry_limit (SIZE_MAX: the whole folder).
bool remove_stale_directories(const wchar_t *folder, size_t entry_limit);

// Removes the directory at path unless a run other than this one holds it; held:
// this process's own hold on it (platform_no_file: none), given up either way.
void remove_unless_held(const wchar_t *path, platform_file held);

// A parent's share of the sweep, once per run: a folder of up to
// sweep_entries_per_run entries is swept whole; a more crowded one only that far,
// except in about one run of sweep_whole_one_in, which sweeps it whole, so that
// the cost of a run does not grow with what other programs keep there and every
// stale directory still goes in time.
extern const size_t sweep_entries_per_run;
extern const unsigned sweep_whole_one_in;
void sweep_stale_directories(const wchar_t *folder);
