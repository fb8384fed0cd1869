// Kept unpacked files; see cache_directory.h.
#include "launcher/cache_directory.h"

#include "launcher/builtin_specs.h"
#include "launcher/cache_publication.h"
#include "launcher/cache_sweep.h"
#include "launcher/path_join.h"
#include "common/build_texts.h" // onefile_cache_key_text, onefile_target_spec_text
#include "pathspec/path_spec.h"
#include "payload/extraction.h" // create_parent_directories
#include "platform/platform.h"

#include <string.h>
#include <wchar.h>

// The cache folder and this payload's directory in it, named once.
static cache_location location;
// Never given up: the process uses the directory until it ends.
static platform_file cache_hold = platform_no_file;

bool launcher_uses_cache(void) {
    return onefile_cache_key_text[0] != 0;
}

static void copy_path(wchar_t *out, const wchar_t *path) {
    out[0] = 0;
    append_wide_text(out, path, path_capacity);
}

// The launchers' default folder, which holds one folder for each product.
static bool uses_default_folder(void) {
    return onefile_target_spec_text[0] == 0;
}

static bool name_cache_folder(void) {
    const wchar_t *spec = !uses_default_folder() ? onefile_target_spec_text
                                                 : builtin_path_spec(builtin_spec::cache_folder);
    static wchar_t expanded[path_capacity];
    if (!expand_path_spec(expanded, spec, path_capacity)) {
        return false;
    }
    size_t length = platform_full_path(expanded, location.folder, path_capacity);
    // Resolved once, so that the runs of one user name one directory, and no link
    // that someone else could turn is followed afterwards.
    return length != 0 && length < path_capacity &&
           platform_trusted_folder(location.folder, path_capacity) &&
           join_path(location.directory, location.folder, onefile_cache_key_text);
}

bool name_cache_directory(wchar_t *target_directory) {
    if (!name_cache_folder()) {
        return false;
    }
    copy_path(target_directory, location.directory);
    return true;
}

// The cache folder named, made and found safe to run programs from.
static bool prepare_cache_folder(void) {
    if (!name_cache_folder()) {
        return false;
    }
    // The folders are made private; one that was there must be private already, and
    // the way to it no one else's to change.
    create_parent_directories(location.directory);
    static wchar_t made[path_capacity];
    copy_path(made, location.folder);
    return platform_is_private_directory(location.folder) &&
           platform_trusted_folder(made, path_capacity) && wcscmp(made, location.folder) == 0 &&
           platform_folder_allows_running_code(location.folder);
}

run_status open_cache_directory(wchar_t *target_directory, wchar_t *main_library, bool *used) {
    *used = false;
    if (!prepare_cache_folder()) {
        return run_ok;
    }
    sweep_cache_folder(location.folder, location.directory);
    if (uses_default_folder()) {
        static wchar_t root[path_capacity];
        copy_path(root, location.folder);
        wchar_t *last = wcsrchr(root, platform_separator);
        if (last != nullptr && last != root) {
            *last = 0;
            sweep_cache_root(root, location.directory);
        }
    }
    run_status status = run_ok;
    *used = use_kept_directory(location, platform_hold_directory(location.directory), &cache_hold,
                               main_library);
    if (!*used) {
        status = unpack_and_publish(location, &cache_hold, main_library, used);
    }
    if (*used) {
        copy_path(target_directory, location.directory);
        mark_cache_directory_used(location.directory);
    }
    return status;
}

void keep_cache_hold_apart(void) {
    platform_keep_hold_apart(&cache_hold);
}

run_status renew_cache_directory(bool *renewed) {
    *renewed = false;
    platform_file claim = cache_hold;
    cache_hold = platform_no_file;
    if (platform_claim_directory(location.directory, &claim) != platform_claimed) {
        platform_release_directory(claim);
        return run_ok;
    }
    platform_remove_tree(location.directory);
    platform_release_directory(claim);
    static wchar_t main_library[path_capacity]; // the same path as before
    return unpack_and_publish(location, &cache_hold, main_library, renewed);
}
