// The files of a launcher packed with --cache are unpacked once and kept: one
// directory per payload, named by the payload's key, in the product's cache
// folder ("{CACHE_DIR}/onefile/{PRODUCT}" unless the launcher names its own).
// A directory is used only when it is complete: its marker, written last, names
// the key and lists every file with its size, and each file is still there with
// that size. A run that finds none unpacks into a private sibling and moves it
// into place in one step, so that no run ever sees a directory half written;
// when another run's move came first, that one is used and the sibling goes.
// A damaged directory that another run still uses stays while it does; the fresh
// copy takes the name of a later generation beside it (see cache_publication.h).
// Every run holds the directory it uses. The files are read-only (the folders
// stay the user's to remove): the copy is the launcher's. A file that the
// application replaced whole (an interpreter's bytecode) counts as its own, so
// that what it writes never makes every start unpack anew. Only directories whose
// marker shows that a launcher made them are ever removed: siblings that nobody
// holds, and directories of other payloads that nobody holds and that this
// launcher made (an older build at the same path), whose launcher is gone, or
// that no run has used for 30 days.
#pragma once

#include "common/run_status.h"

// True when the launcher was packed to keep its files.
bool launcher_uses_cache(void);

// Parent: sets *used and points target_directory and main_library (path_capacity
// units each) at this payload's complete kept copy, unpacking it first when
// it is missing or damaged, and holds it for the rest of the process. *used false,
// holding nothing, when no kept copy can be used here (a folder that cannot
// be named or made, is not the user's own and closed to others, or cannot run
// programs, a copy that cannot be written there: a full disk, or a system that
// cannot show which files are in use, whose application could give up its hold);
// the run then unpacks as if there were no cache, and the first such run says
// why (see cache_notice.h). A payload that cannot be decoded is a failure returned
// as it always is.
run_status open_cache_directory(wchar_t *target_directory, wchar_t *main_library, bool *used);

// After the main library of the directory open_cache_directory gave could not be
// loaded (damage its size check cannot see): removes that copy, unless another
// run holds it too, and unpacks it anew as open_cache_directory does, the main
// library at the same path; *renewed false when that cannot be done.
run_status renew_cache_directory(bool *renewed);

// Child role: names this payload's kept copy in target_directory; false
// when it cannot be named.
bool name_cache_directory(wchar_t *target_directory);

// Once the main library is loaded: the hold on the directory goes where the
// application, which runs in this process, cannot give it up by closing
// descriptors; renew_cache_directory is no longer possible.
void keep_cache_hold_apart(void);
