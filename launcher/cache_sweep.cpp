// The sweep of the cache folder; see cache_sweep.h.
#include "launcher/cache_sweep.h"

#include "common/wide_text.h" // path_capacity
#include "launcher/cache_marker.h"
#include "launcher/cache_publication.h" // cache_generations
#include "launcher/executable_path.h"   // this launcher, which may remove what it made
#include "launcher/path_join.h"
#include "launcher/stale_directories.h" // remove_unless_held
#include "common/build_texts.h"         // onefile_cache_key_text
#include "pathspec/run_tokens.h"        // random_token_length
#include "platform/platform.h"

#include <stdlib.h>
#include <wchar.h>

const int64_t cache_reclaim_after = 30LL * 24 * 3600 * 10000000;
const int64_t cache_use_mark_interval = 24LL * 3600 * 10000000;

// True when path was last changed or marked used longer than age ago.
static bool unused_for(const wchar_t *path, int64_t age) {
    int64_t used = 0;
    return platform_last_used(path, &used) && platform_system_time() - used > age;
}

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
// made it (an older build at the same path), the launcher that made it is gone,
// or no run has used it for cache_reclaim_after, so that applications that share
// the folder keep each other's files while they are used.
static bool left_over(const wchar_t *path, const wchar_t *name, bool sibling) {
    static wchar_t owner[path_capacity];
    cache_marker marker;
    if (!read_cache_marker(path, name, &marker)) {
        return false;
    }
    bool unwanted = sibling || (cache_marker_owner(marker, owner, path_capacity) &&
                                (wcscmp(owner, get_executable_path(resolved_form)) == 0 ||
                                 platform_path_kind_of(owner) == platform_path_none ||
                                 unused_for(path, cache_reclaim_after)));
    free(marker.data);
    return unwanted;
}

namespace {
struct sweep {
    const wchar_t *folder;
    const wchar_t *keep; // a directory never removed; null: none
};
} // namespace

// The length of the key a kept directory's name is made of: a generation's name
// is the key, or the key and "-N".
static size_t generation_key_length(const wchar_t *name, size_t length) {
    bool later = length == cache_key_length + 2 && name[cache_key_length] == L'-' &&
                 name[cache_key_length + 1] >= L'1' &&
                 name[cache_key_length + 1] < L'0' + cache_generations;
    return length == cache_key_length || later ? size_t{cache_key_length} : 0;
}

// A directory of the folder that a launcher left and nobody holds. Nothing else is
// touched, whatever else the folder holds: a directory that only looks like one,
// with no marker of a launcher in it, stays. Every generation of the directory to
// keep stays too: the run finds which of them it can use.
static void remove_if_unused(const wchar_t *name, void *context) {
    const sweep &s = *static_cast<const sweep *>(context);
    size_t length = wcslen(name);
    bool directory = generation_key_length(name, length) != 0;
    bool sibling =
        length == cache_key_length + 1 + random_token_length && name[cache_key_length] == L'_';
    static wchar_t path[path_capacity], first_generation[path_capacity];
    bool kept = false;
    if (directory && s.keep != nullptr) {
        wchar_t key[cache_key_length + 1] = {};
        wmemcpy(key, name, cache_key_length);
        kept = join_path(first_generation, s.folder, key) && wcscmp(first_generation, s.keep) == 0;
    }
    if ((directory || sibling) && !kept && is_key_text(name) && join_path(path, s.folder, name) &&
        left_over(path, name, sibling)) {
        remove_unless_held(path, platform_no_file);
    }
}

void sweep_cache_folder(const wchar_t *folder, const wchar_t *keep) {
    sweep s = {folder, keep};
    platform_for_each_own_directory(folder, remove_if_unused, &s);
}

static void sweep_product_folder(const wchar_t *name, void *context) {
    const sweep &root = *static_cast<const sweep *>(context);
    static wchar_t folder[path_capacity];
    if (join_path(folder, root.folder, name)) {
        sweep_cache_folder(folder, root.keep);
    }
}

void sweep_cache_root(const wchar_t *root, const wchar_t *keep) {
    // The root's own mark says when it was last swept whole.
    if (!unused_for(root, cache_use_mark_interval)) {
        return;
    }
    sweep s = {root, keep};
    platform_for_each_own_directory(root, sweep_product_folder, &s);
    platform_mark_used(root);
}

void mark_cache_directory_used(const wchar_t *directory) {
    if (unused_for(directory, cache_use_mark_interval)) {
        platform_mark_used(directory);
    }
}
