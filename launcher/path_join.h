// Joining a folder and a name into one path.
#pragma once

// folder, a separator unless it ends in one (the folder "/"), and name, into out
// (path_capacity units; out may be folder itself); false when the result does not
// fit, out then unchanged.
bool join_path(wchar_t *out, const wchar_t *folder, const wchar_t *name);
