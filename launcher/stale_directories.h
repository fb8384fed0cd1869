// Directories that runs left behind: a parent killed or crashed, or an unpack that
// failed, leaves its target directory for ever. The next parent removes them.
#pragma once

// Removes every directory in folder that has the target directory's naming form
// (onefile_<digits>_<digits>_<11 token characters>), belongs to this user and is
// held by no run. One still in use, or another user's, is never touched.
void remove_stale_directories(const wchar_t *folder);
