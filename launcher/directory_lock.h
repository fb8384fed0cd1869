// A run's hold on its target directory. The parent makes the directory new and
// holds it from before unpacking until its removal; every run in the child role
// (the parent's own child, and a run started from inside the application) holds
// it for its life. Only a run that claims it while nobody else holds it removes
// it: the parent at its end, or the last run in the child role to end after it.
#pragma once

#include "common/run_status.h"
#include "platform/platform.h"

extern const char message_cannot_run_programs[];
extern const char message_no_target_folder[];

// Parent: the folder of the target directory must be there and allow running
// programs, else the failure's line names it. Then the target directory is made
// new and held. A path already taken gets a new RANDOM token and name_again
// writes the target directory's name anew (its one writer besides the main flow,
// which it is part of), a few times; then the open failure's line.
run_status make_target_directory(wchar_t *target_directory,
                                 run_status (*name_again)(wchar_t *target_directory));

// Parent, once the child runs: its share of the sweep for directories that runs left
// beside its own (see sweep_stale_directories); nothing before a directory is made.
void sweep_beside_target_directory(const wchar_t *target_directory);

// Child role: holds the parent's target directory, when it is there to hold.
void hold_target_directory(const wchar_t *target_directory);

// Child role, once the main library is loaded: the hold goes where the
// application cannot give it up and does not see it (platform_keep_hold_apart).
void keep_target_hold_apart(void);

// The run's hold becomes a claim for removal. False when this run has made no
// target directory and has not begun unpacking (unpacking_started), or when
// another run still holds the directory, which its last holder removes; otherwise
// *claim is to be released after the removal (platform_no_file when there was no
// directory to claim).
bool claim_target_for_removal(const wchar_t *target_directory, bool unpacking_started,
                              platform_file *claim);

// Child role, at its end: removes the target directory when this run is its last user.
void leave_target_directory(const wchar_t *target_directory);
