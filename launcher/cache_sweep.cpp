// The sweep of the kept directories' folder; see cache_sweep.h.
#include "launcher/cache_sweep.h"

#include "common/wide_text.h" // path_capacity
#include "launcher/cache_marker.h"
#include "launcher/executable_path.h" // this launcher, which may remove what it made
#include "launcher/path_join.h"
#include "launcher/stale_directories.h" // remove_unless_held
#include "pathspec/build_texts.h"       // onefile_cache_key_text
#include "pathspec/run_tokens.h"        // random_token_length
#include "platform/platform.h"

#include <stdlib.h>
#include <wchar.h>

static bool is_key_text(const wchar_t *text) {
    for (size_t i = 0; i < cache_key_length; ++i) {
        if (!((text[i] >= L'0' && text[i] <= L'9') || (text[i] >= L'a' && text[i] <= L'f'))) {
            return false;
        }
    }
    return true;
}

// Whether a launcher made the directory at path (its marker says so) and it is
// no longer wanted: a sibling is left over by a run that was ended or failed
// while it unpacked; another payload's directory goes only when this launcher
// made it (an older build at the same path) or the launcher that made it is gone,
// so that applications that share the folder keep each other's files.
static bool left_over(const wchar_t *path, const wchar_t *name, bool sibling) {
    static wchar_t owner[path_capacity];
    cache_marker marker;
    if (!read_cache_marker(path, name, &marker)) {
        return false;
    }
    bool unwanted = sibling || (cache_marker_owner(marker, owner, path_capacity) &&
                                (wcscmp(owner, get_executable_path(resolved_form)) == 0 ||
                                 platform_path_kind_of(owner) == platform_path_none));
    free(marker.data);
    return unwanted;
}

// A directory of the folder that a launcher left and nobody holds. Nothing else is
// touched, whatever else the folder holds: a directory that only looks like one,
// with no marker of a launcher in it, stays.
static void remove_if_unused(const wchar_t *name, void *context) {
    const wchar_t *folder = static_cast<const wchar_t *>(context);
    size_t length = wcslen(name);
    bool directory = length == cache_key_length && wcscmp(name, onefile_cache_key_text) != 0;
    bool sibling =
        length == cache_key_length + 1 + random_token_length && name[cache_key_length] == L'_';
    static wchar_t path[path_capacity];
    if ((directory || sibling) && is_key_text(name) && join_path(path, folder, name) &&
        left_over(path, name, sibling)) {
        remove_unless_held(path, platform_no_file);
    }
}

void sweep_cache_folder(const wchar_t *folder) {
    platform_for_each_own_directory(folder, remove_if_unused, const_cast<wchar_t *>(folder));
}
