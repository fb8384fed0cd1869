// Kept unpacked files; see cache_directory.h.
#include "launcher/cache_directory.h"

#include "launcher/builtin_specs.h"
#include "launcher/cache_notice.h"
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

// The cache folder named, made and found safe to run programs from; false, the
// cause in *why, when it is not.
static bool prepare_cache_folder(cache_unused *why) {
    *why = cache_unused::folder_not_made;
    if (!name_cache_folder()) {
        // Named but refused: a link on the way that someone else may turn.
        if (location.folder[0] != 0) {
            *why = cache_unused::folder_not_own;
        }
        return false;
    }
    // The folders are made private; one that was there must be private already, and
    // the way to it no one else's to change.
    create_parent_directories(location.directory);
    if (platform_path_kind_of(location.folder) == platform_path_none) {
        return false;
    }
    *why = cache_unused::folder_not_own;
    static wchar_t made[path_capacity];
    copy_path(made, location.folder);
    if (!platform_is_private_directory(location.folder) ||
        !platform_trusted_folder(made, path_capacity) || wcscmp(made, location.folder) != 0) {
        return false;
    }
    *why = cache_unused::folder_no_running;
    return platform_folder_allows_running_code(location.folder);
}

// The folder as the user would look for it: the resolved one, or what names it.
static const wchar_t *shown_folder(void) {
    if (location.folder[0] != 0) {
        return location.folder;
    }
    return !uses_default_folder() ? onefile_target_spec_text
                                  : builtin_path_spec(builtin_spec::cache_folder);
}

run_status open_cache_directory(wchar_t *target_directory, wchar_t *main_library, bool *used) {
    *used = false;
    cache_unused why = cache_unused::folder_not_made;
    if (!prepare_cache_folder(&why)) {
        tell_cache_unused(why, shown_folder(), location.folder);
        return run_ok;
    }
    // Kept files that this run's application could let go of would be another
    // run's to remove while it runs from them: it unpacks into a directory of its
    // own then, which its parent holds.
    if (!platform_hold_can_be_kept_apart()) {
        tell_cache_unused(cache_unused::no_process_list, location.folder, location.folder);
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
    *used = use_kept_generation(location, &cache_hold, main_library);
    bool written = true;
    if (!*used) {
        status = unpack_and_publish(location, false, &cache_hold, main_library, used, &written);
    }
    if (*used) {
        copy_path(target_directory, location.directory);
        mark_cache_directory_used(location.directory);
        forget_cache_unused(location.folder);
    } else if (!status.failed()) {
        tell_cache_unused(written ? cache_unused::copy_not_placed : cache_unused::copy_not_written,
                          location.folder, location.folder);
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
    bool written = false;
    return unpack_and_publish(location, true, &cache_hold, main_library, renewed, &written);
}
