// Kept unpacked files; see cache_directory.h.
#include "launcher/cache_directory.h"

#include "common/wide_text.h" // path_capacity, record_name_capacity
#include "launcher/cache_marker.h"
#include "launcher/executable_path.h" // the launcher whose files are kept
#include "pathspec/build_texts.h"
#include "pathspec/path_spec.h"
#include "pathspec/run_tokens.h" // fill_random_bytes, encode_base64url
#include "launcher/unpack_pipeline.h"
#include "payload/extraction.h" // create_parent_directories, the writing failures' lines
#include "platform/platform.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

enum : size_t {
    key_length = 32,
    token_length = 11,
};

// The folder of the directories, and this payload's directory in it.
static wchar_t cache_folder[path_capacity];
static wchar_t cache_path[path_capacity];
// Never given up: the process uses the directory until it ends.
static platform_file cache_hold = platform_no_file;
// The main library in the directory that holds_complete_files last found complete.
static wchar_t kept_main_library[path_capacity];

bool launcher_uses_cache(void) {
    return onefile_cache_key_text[0] != 0;
}

static void copy_path(wchar_t *out, const wchar_t *path) {
    memcpy(out, path, (wcslen(path) + 1) * sizeof(wchar_t));
}

// folder, a separator unless it ends in one, and name, into out; false when the
// result does not fit a path.
static bool join_path(wchar_t *out, const wchar_t *folder, const wchar_t *name) {
    size_t folder_length = wcslen(folder), name_length = wcslen(name);
    bool separated = folder_length > 0 && folder[folder_length - 1] == platform_separator;
    size_t at = folder_length + (separated ? 0 : 1);
    if (at + name_length >= path_capacity) {
        return false;
    }
    memmove(out, folder, folder_length * sizeof(wchar_t));
    out[folder_length] = platform_separator;
    memcpy(out + at, name, (name_length + 1) * sizeof(wchar_t));
    return true;
}

static bool name_cache_folder(void) {
    static const wchar_t default_windows[] = L"{CACHE_DIR}\\onefile\\{PRODUCT}";
    static const wchar_t default_posix[] = L"{CACHE_DIR}/onefile/{PRODUCT}";
    const wchar_t *spec = onefile_target_spec_text[0] != 0 ? onefile_target_spec_text
                          : platform_separator == L'\\'    ? default_windows
                                                           : default_posix;
    static wchar_t expanded[path_capacity];
    if (!expand_path_spec(expanded, spec, path_capacity)) {
        return false;
    }
    size_t length = platform_full_path(expanded, cache_folder, path_capacity);
    // Resolved once, so that the runs of one user name one directory, and no link
    // that someone else could turn is followed afterwards.
    return length != 0 && length < path_capacity &&
           platform_trusted_folder(cache_folder, path_capacity) &&
           join_path(cache_path, cache_folder, onefile_cache_key_text);
}

bool name_cache_directory(wchar_t *target_directory) {
    if (!name_cache_folder()) {
        return false;
    }
    copy_path(target_directory, cache_path);
    return true;
}

// True when the directory holds every file its marker lists, each with its size,
// and the marker names this payload; kept_main_library then names the first file.
static bool holds_complete_files(const wchar_t *directory) {
    static wchar_t path[path_capacity];
    static wchar_t name[record_name_capacity];
    kept_main_library[0] = 0;
    cache_marker marker;
    if (!read_cache_marker(directory, onefile_cache_key_text, &marker)) {
        return false;
    }
    size_t at = marker.files_at;
    uint64_t size = 0, actual = 0;
    bool damaged = false, complete = true;
    while (complete &&
           next_cache_marker_file(marker, &at, name, record_name_capacity, &size, &damaged)) {
        complete =
            join_path(path, directory, name) && platform_file_size(path, &actual) && actual == size;
        if (complete && kept_main_library[0] == 0) {
            copy_path(kept_main_library, path);
        }
    }
    free(marker.data);
    // A marker that lists no file is only the header of one still being unpacked.
    complete = complete && !damaged && kept_main_library[0] != 0;
    if (!complete) {
        kept_main_library[0] = 0;
    }
    return complete;
}

// Takes the directory at cache_path for this run when it is complete.
static bool use_cache_path(platform_file held) {
    if (held != platform_no_file && platform.is_private_directory(cache_path) &&
        holds_complete_files(cache_path)) {
        cache_hold = held;
        return true;
    }
    platform_release_directory(held);
    return false;
}

// Removes the directory at path, held by this process, unless another holds it too.
static void remove_held(const wchar_t *path, platform_file held) {
    if (platform_claim_directory(path, &held) == platform_claimed) {
        platform.remove_tree(path);
    }
    platform_release_directory(held);
}

static bool is_key_text(const wchar_t *text) {
    for (size_t i = 0; i < key_length; ++i) {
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
static void remove_if_unused(const wchar_t *name, void *) {
    size_t length = wcslen(name);
    bool directory = length == key_length && wcscmp(name, onefile_cache_key_text) != 0;
    bool sibling = length == key_length + 1 + token_length && name[key_length] == L'_';
    static wchar_t path[path_capacity];
    if ((directory || sibling) && is_key_text(name) && join_path(path, cache_folder, name) &&
        left_over(path, name, sibling)) {
        remove_held(path, platform_no_file);
    }
}

// A new sibling directory of cache_path, held, with its marker's header in it
// from the start: a sweep can tell it is a launcher's even if this run ends now.
// False when none could be made.
static bool make_sibling(wchar_t *sibling, platform_file *held) {
    // Another run's sweep may take one between its making and its hold: a few
    // fresh names outlast that.
    static const int attempts = 8;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        unsigned char bytes[8];
        wchar_t token[12];
        fill_random_bytes(bytes);
        encode_base64url(bytes, token);
        wchar_t name[key_length + 1 + token_length + 1];
        memcpy(name, onefile_cache_key_text, key_length * sizeof(wchar_t));
        name[key_length] = L'_';
        memcpy(name + key_length + 1, token, sizeof token);
        if (!join_path(sibling, cache_folder, name) || !platform_create_new_directory(sibling)) {
            continue;
        }
        *held = platform_hold_directory_to_move(sibling);
        if (*held != platform_no_file && platform.is_private_directory(sibling) &&
            write_cache_marker(sibling)) {
            return true;
        }
        remove_held(sibling, *held);
        *held = platform_no_file;
    }
    return false;
}

// A failure to write the kept copy (a full disk), which the run can do without.
static bool is_writing_failure(const run_status &status) {
    return status.line == message_cannot_open_file || status.line == message_cannot_write_file;
}

// Unpacks the whole payload into a new directory beside cache_path, held by this
// process, writes its marker last and makes it read-only; *written tells whether
// that was done. A file that cannot be written there removes the directory; any
// other failure (a payload that cannot be decoded) is returned, its directory
// left for a later run to remove.
static run_status unpack_into_sibling(wchar_t *sibling, platform_file *held, bool *written) {
    begin_cache_marker();
    run_status status = run_ok;
    *written = make_sibling(sibling, held);
    if (*written) {
        static wchar_t main_library[path_capacity];
        status = unpack_launcher_payload(sibling, {nullptr, note_cache_marker_file}, main_library);
        *written =
            !status.failed() && write_cache_marker(sibling) && platform_make_read_only(sibling);
        if (is_writing_failure(status)) {
            status = run_ok;
        }
        if (!*written && !status.failed()) {
            remove_held(sibling, *held);
            *held = platform_no_file;
        }
    }
    end_cache_marker();
    return status;
}

// Takes away what sits at cache_path and is no usable directory of this payload:
// a damaged directory that nobody holds, or a file or link of that name.
static void clear_cache_path(void) {
    if (platform_path_kind_of(cache_path) == platform_path_other) {
        platform.remove_tree(cache_path); // the entry itself, never where a link leads
        return;
    }
    platform_file claim = platform_no_file;
    if (platform_claim_directory(cache_path, &claim) == platform_claimed) {
        platform.remove_tree(cache_path);
    }
    platform_release_directory(claim);
}

// Moves the unpacked sibling into place. When a directory is there already, a
// complete one (another run's move came first) is used and the sibling removed.
// What passes is waited for, never cleared: a move refused with nothing in the way
// (another run's sweep reading the sibling's marker on Windows), and a directory
// that another run holds so that nobody else may (its move or its removal under way:
// it may be that run's complete directory, in the moment before it holds it as an
// ordinary user). Anything else there that is no usable directory is cleared and the
// move tried again.
static bool publish_sibling(const wchar_t *sibling, platform_file held) {
    static const int attempts = 50;
    static const int clear_attempts = 3;
    static const uint32_t wait_ms = 10;
    int clears = 0;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (platform_move_held_directory(sibling, cache_path, &held)) {
            return use_cache_path(held);
        }
        platform_path_kind kind = platform_path_kind_of(cache_path);
        platform_file there =
            kind == platform_path_none ? platform_no_file : platform_hold_directory(cache_path);
        if (there == platform_no_file && kind != platform_path_other) {
            platform_sleep_ms(wait_ms);
            continue;
        }
        if (use_cache_path(there)) {
            remove_held(sibling, held);
            return true;
        }
        if (++clears > clear_attempts) {
            break;
        }
        clear_cache_path();
    }
    remove_held(sibling, held);
    return false;
}

// Unpacks anew into cache_path and takes the result for this run (*used).
static run_status unpack_and_publish(bool *used) {
    static wchar_t sibling[path_capacity];
    platform_file held = platform_no_file;
    bool written = false;
    run_status status = unpack_into_sibling(sibling, &held, &written);
    *used = written && publish_sibling(sibling, held);
    if (!*used) {
        kept_main_library[0] = 0;
    }
    return status;
}

// The cache folder named, made and found safe to run programs from.
static bool prepare_cache_folder(void) {
    if (!name_cache_folder()) {
        return false;
    }
    // The folders are made private; one that was there must be private already, and
    // the way to it no one else's to change.
    create_parent_directories(cache_path);
    static wchar_t made[path_capacity];
    copy_path(made, cache_folder);
    return platform.is_private_directory(cache_folder) &&
           platform_trusted_folder(made, path_capacity) && wcscmp(made, cache_folder) == 0 &&
           platform_folder_allows_running_code(cache_folder);
}

run_status open_cache_directory(wchar_t *target_directory, wchar_t *main_library, bool *used) {
    *used = false;
    if (!prepare_cache_folder()) {
        return run_ok;
    }
    platform_for_each_own_directory(cache_folder, remove_if_unused, nullptr);
    run_status status = run_ok;
    *used = use_cache_path(platform_hold_directory(cache_path));
    if (!*used) {
        status = unpack_and_publish(used);
    }
    if (*used) {
        copy_path(target_directory, cache_path);
        copy_path(main_library, kept_main_library);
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
    if (platform_claim_directory(cache_path, &claim) != platform_claimed) {
        platform_release_directory(claim);
        return run_ok;
    }
    platform.remove_tree(cache_path);
    platform_release_directory(claim);
    return unpack_and_publish(renewed);
}
