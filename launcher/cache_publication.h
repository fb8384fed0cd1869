// The kept copy of a payload, taken when it is complete, and made when it
// is not: unpacked into a private sibling that moves into place in one step, so
// that no run ever sees a directory half written (see cache_directory.h).
#pragma once

#include "common/run_status.h"
#include "common/wide_text.h" // path_capacity
#include "platform/platform.h"

// Where a payload's files are kept: the cache folder, and this
// payload's directory in it.
struct cache_location {
    wchar_t folder[path_capacity];
    wchar_t directory[path_capacity];
};

// Takes the kept copy, which held holds (platform_no_file: nothing), for
// this run when it is this user's own and complete: *hold then holds it and
// main_library (path_capacity units) names its main library. Otherwise false,
// held given up.
bool use_kept_directory(const cache_location &location, platform_file held, platform_file *hold,
                        wchar_t *main_library);

// Unpacks anew into a sibling of the kept copy and moves it into place (or
// takes another run's that came first), then as use_kept_directory; *used tells
// whether the run has it. A copy that cannot be written there (a full disk) only
// leaves *used false; a payload that cannot be decoded is the failure returned.
run_status unpack_and_publish(const cache_location &location, platform_file *hold,
                              wchar_t *main_library, bool *used);
