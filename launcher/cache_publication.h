// The kept copy of a payload, taken when it is complete, and made when it
// is not: unpacked into a private sibling that moves into place in one step, so
// that no run ever sees a directory half written (see cache_directory.h).
#pragma once

#include "common/run_status.h"
#include "common/wide_text.h" // path_capacity
#include "platform/platform.h"

// Where a payload's files are kept: the cache folder, and this payload's
// directory in it, of the generation named last.
struct cache_location {
    wchar_t folder[path_capacity];
    wchar_t directory[path_capacity];
    int generation;
};

// A payload's directory has a few generations, all alike when complete: the first
// is named by the key, each later one by the key and "-N". A damaged one that some
// run still holds cannot be removed; a fresh copy takes the next name meanwhile, so
// that the damage costs one unpack, not one on every start while that run lasts.
enum : int { cache_generations = 4 };

// Names generation (0 to cache_generations - 1) in location.directory; false when
// the path does not fit.
bool name_cache_generation(cache_location &location, int generation);

// Takes the first complete generation for this run, as use_kept_directory does;
// damaged ones that nobody holds are removed on the way. False when none is
// complete; location then names the first generation again.
bool use_kept_generation(cache_location &location, platform_file *hold, wchar_t *main_library);

// Takes the kept copy, which held holds (platform_no_file: nothing), for
// this run when it is this user's own and complete: *hold then holds it and
// main_library (path_capacity units) names its main library. Otherwise false,
// held given up.
bool use_kept_directory(const cache_location &location, platform_file held, platform_file *hold,
                        wchar_t *main_library);

// Unpacks anew into a sibling of the kept copy and moves it into place (or
// takes another run's that came first), then as use_kept_directory; *used tells
// whether the run has it, and location names where. In the first generation from
// location's on that is free, complete, or damaged but removable; with
// same_generation, only in location's. A copy that cannot be written there (a full
// disk) only leaves *used and *written false; a payload that cannot be decoded is
// the failure returned.
run_status unpack_and_publish(cache_location &location, bool same_generation, platform_file *hold,
                              wchar_t *main_library, bool *used, bool *written);
