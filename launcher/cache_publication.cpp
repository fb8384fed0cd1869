// Kept copies made and taken; see cache_publication.h.
#include "launcher/cache_publication.h"

#include "launcher/cache_marker.h"
#include "launcher/cleanup.h" // an interrupted first run removes what it unpacked
#include "launcher/path_join.h"
#include "launcher/stale_directories.h" // remove_unless_held
#include "launcher/unpack_pipeline.h"
#include "common/build_texts.h"  // onefile_cache_key_text
#include "pathspec/run_tokens.h" // fill_random_bytes, encode_base64url
#include "payload/extraction.h"  // the writing failures' lines

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

// Whether a listed file is still what the launcher unpacked: there, a regular
// file, with its size. A file that another took the place of whole (an
// interpreter's bytecode, written beside and renamed over the packed one) is the
// application's own and counts as there; one changed in place (cut short, grown)
// does not.
static bool still_listed(const wchar_t *path, const cache_file &file) {
    uint64_t size = 0, identity = 0;
    if (!platform_file_size(path, &size, &identity)) {
        return false;
    }
    bool replaced = identity != 0 && file.identity != 0 && identity != file.identity;
    return replaced || size == file.size;
}

// True when the directory holds every file its marker lists (see still_listed),
// and the marker names this payload; kept_main_library (path_capacity units) then
// names the first file. Costs one look at each file, no read of its contents.
static bool holds_complete_files(const wchar_t *directory, wchar_t *kept_main_library) {
    static wchar_t path[path_capacity];
    static wchar_t name[record_name_capacity];
    kept_main_library[0] = 0;
    cache_marker marker;
    if (!read_cache_marker(directory, onefile_cache_key_text, &marker)) {
        return false;
    }
    size_t at = marker.files_at;
    cache_file file;
    bool damaged = false, complete = marker.current;
    while (complete &&
           next_cache_marker_file(marker, &at, name, record_name_capacity, &file, &damaged)) {
        complete = join_path(path, directory, name) && still_listed(path, file);
        if (complete && kept_main_library[0] == 0) {
            append_wide_text(kept_main_library, path, path_capacity);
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

bool use_kept_directory(const cache_location &location, platform_file held, platform_file *hold,
                        wchar_t *main_library) {
    if (held != platform_no_file && platform_is_private_directory(location.directory) &&
        holds_complete_files(location.directory, main_library)) {
        *hold = held;
        return true;
    }
    platform_release_directory(held);
    return false;
}

// A new sibling directory of the kept copy, held, with its marker's header in it
// from the start: a sweep can tell it is a launcher's even if this run ends now.
// False when none could be made.
static bool make_sibling(const cache_location &location, wchar_t *sibling, platform_file *held) {
    // Another run's sweep may take one between its making and its hold: a few
    // fresh names outlast that.
    static const int attempts = 8;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        unsigned char bytes[random_token_bytes];
        wchar_t token[random_token_length + 1];
        fill_random_bytes(bytes);
        encode_base64url(bytes, token);
        wchar_t name[cache_key_length + 1 + random_token_length + 1];
        memcpy(name, onefile_cache_key_text, cache_key_length * sizeof(wchar_t));
        name[cache_key_length] = L'_';
        memcpy(name + cache_key_length + 1, token, sizeof token);
        if (!join_path(sibling, location.folder, name) || !platform_create_new_directory(sibling)) {
            continue;
        }
        *held = platform_hold_directory_to_move(sibling);
        if (*held != platform_no_file && platform_is_private_directory(sibling) &&
            write_cache_marker(sibling)) {
            // Known to the extraction, which so never makes it again once an
            // interruption has removed it.
            create_directory_cached(sibling);
            return true;
        }
        remove_unless_held(sibling, *held);
        *held = platform_no_file;
    }
    return false;
}

// The sibling being filled and this run's hold on it, for the listener below.
static const wchar_t *filling;
static platform_file *filling_hold;

// Each file as it is unpacked: listed in the marker, and a console event that came
// meanwhile removes the sibling and ends the run (see end_if_interrupted).
static void note_sibling_file(const wchar_t *name, uint64_t size) {
    note_cache_marker_file(name, size);
    end_if_interrupted(filling, filling_hold);
}

// A failure to write the kept copy (a full disk), which the run can do without.
static bool is_writing_failure(const run_status &status) {
    return status.line == message_cannot_open_file || status.line == message_cannot_write_file;
}

// Unpacks the whole payload into a new directory beside the kept one, held by this
// process, writes its marker last and makes it read-only; *written tells whether
// that was done. Whatever stops it removes the directory first: a file that cannot
// be written there (the run goes on without a kept copy), and any other failure (a
// payload that cannot be decoded), which is returned and ends the run.
static run_status unpack_into_sibling(const cache_location &location, wchar_t *sibling,
                                      platform_file *held, bool *written) {
    begin_cache_marker();
    run_status status = run_ok;
    *written = make_sibling(location, sibling, held);
    if (*written) {
        static wchar_t main_library[path_capacity];
        filling = sibling;
        filling_hold = held;
        status = unpack_launcher_payload(sibling, {nullptr, note_sibling_file}, main_library);
        end_if_interrupted(sibling, held);
        *written =
            !status.failed() && write_cache_marker(sibling) && platform_make_read_only(sibling);
        if (is_writing_failure(status)) {
            status = run_ok;
        }
        if (!*written) {
            remove_unless_held(sibling, *held);
            *held = platform_no_file;
        }
    }
    end_cache_marker();
    return status;
}

// Takes away what sits at path and is no usable directory of this payload: a
// damaged directory that nobody holds, or a file or link of that name. True when
// nothing is left there.
static bool clear_kept_path(const wchar_t *path) {
    if (platform_path_kind_of(path) == platform_path_other) {
        platform_remove_tree(path); // the entry itself, never where a link leads
    } else {
        remove_unless_held(path, platform_no_file);
    }
    return platform_path_kind_of(path) == platform_path_none;
}

bool name_cache_generation(cache_location &location, int generation) {
    wchar_t name[cache_key_length + 3];
    memcpy(name, onefile_cache_key_text, cache_key_length * sizeof(wchar_t));
    size_t length = cache_key_length;
    if (generation > 0) {
        name[length++] = L'-';
        name[length++] = static_cast<wchar_t>(L'0' + generation);
    }
    name[length] = 0;
    location.generation = generation;
    return join_path(location.directory, location.folder, name);
}

bool use_kept_generation(cache_location &location, platform_file *hold, wchar_t *main_library) {
    for (int generation = 0; generation < cache_generations; ++generation) {
        if (!name_cache_generation(location, generation)) {
            break;
        }
        if (use_kept_directory(location, platform_hold_directory(location.directory), hold,
                               main_library)) {
            return true;
        }
        if (platform_path_kind_of(location.directory) != platform_path_none) {
            clear_kept_path(location.directory);
        }
    }
    name_cache_generation(location, 0);
    return false;
}

// Moves the unpacked sibling into place. When a directory is there already, a
// complete one (another run's move came first) is used and the sibling removed.
// What passes is waited for, never cleared: a move refused with nothing in the way
// (another run's sweep reading the sibling's marker on Windows), and a directory
// that another run holds so that nobody else may (its move or its removal under way:
// it may be that run's complete directory, in the moment before it holds it as an
// ordinary user). Anything else there that is no usable directory is cleared and the
// move tried again; what cannot be cleared (a run still uses it) leaves the move to
// the next generation, unless last is this one.
static bool publish_sibling(cache_location &location, int last, const wchar_t *sibling,
                            platform_file held, platform_file *hold, wchar_t *main_library) {
    static const int attempts = 50;
    static const uint32_t wait_ms = 10;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (platform_move_held_directory(sibling, location.directory, &held)) {
            return use_kept_directory(location, held, hold, main_library);
        }
        platform_path_kind kind = platform_path_kind_of(location.directory);
        platform_file there = kind == platform_path_none
                                  ? platform_no_file
                                  : platform_hold_directory(location.directory);
        if (there == platform_no_file && kind != platform_path_other) {
            platform_sleep_ms(wait_ms);
            continue;
        }
        if (use_kept_directory(location, there, hold, main_library)) {
            remove_unless_held(sibling, held);
            return true;
        }
        if (!clear_kept_path(location.directory) &&
            (location.generation == last ||
             !name_cache_generation(location, location.generation + 1))) {
            break;
        }
    }
    remove_unless_held(sibling, held);
    return false;
}

run_status unpack_and_publish(cache_location &location, bool same_generation, platform_file *hold,
                              wchar_t *main_library, bool *used, bool *written) {
    static wchar_t sibling[path_capacity];
    platform_file held = platform_no_file;
    // Until the copy is in place, or gone: an interruption then leaves no half of it.
    defer_interruption();
    run_status status = unpack_into_sibling(location, sibling, &held, written);
    int last = same_generation ? location.generation : cache_generations - 1;
    *used = *written && publish_sibling(location, last, sibling, held, hold, main_library);
    resume_interruption();
    if (!*used) {
        main_library[0] = 0;
    }
    return status;
}
