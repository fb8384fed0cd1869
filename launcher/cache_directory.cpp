// Kept unpacked files; see cache_directory.h.
#include "launcher/cache_directory.h"

#include "common/shared_state.h" // target_directory, main_dll_path
#include "common/wide_text.h"    // path_capacity, record_name_capacity
#include "pathspec/build_texts.h"
#include "pathspec/path_spec.h"
#include "pathspec/run_tokens.h" // fill_random_bytes, encode_base64url
#include "payload/extraction.h"
#include "payload/payload_format.h"
#include "payload/stream_reader.h"
#include "platform/platform.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

// The marker: these 16 bytes, the key's 32 digits, then for each file in the order
// of the payload its size (8 bytes), the length of its name (4 bytes) and the name
// in wide units, all as this launcher holds them in memory: only the launcher
// that wrote it ever reads it.
static const wchar_t marker_name[] = L".onefile-cache";
static const char marker_magic[] = "onefile-cache 1\n";

enum : size_t {
    magic_length = sizeof marker_magic - 1,
    key_length = 32,
    token_length = 11,
    marker_header_size = magic_length + key_length,
    // Far beyond what the names of any payload's files take.
    marker_limit = 256u << 20,
};

// The folder of the directories, and this payload's directory in it.
static wchar_t cache_folder[path_capacity];
static wchar_t cache_path[path_capacity];
// Never given up: the process uses the directory until it ends.
static platform_file cache_hold = platform_no_file;

// The marker being written, grown as files are unpacked.
static unsigned char *marker;
static size_t marker_size, marker_capacity;
static bool marker_incomplete;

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

bool name_cache_directory(void) {
    if (!name_cache_folder()) {
        return false;
    }
    copy_path(target_directory, cache_path);
    return true;
}

// True when the directory holds every file its marker lists, each with its size,
// and the marker names this payload; main_dll_path then names the first file.
static bool holds_complete_files(const wchar_t *directory) {
    static wchar_t path[path_capacity];
    static wchar_t name[record_name_capacity];
    main_dll_path[0] = 0;
    size_t size = 0;
    unsigned char *data = nullptr;
    if (join_path(path, directory, marker_name)) {
        data = static_cast<unsigned char *>(platform_read_file(path, marker_limit, &size));
    }
    bool complete = data != nullptr && size >= marker_header_size &&
                    memcmp(data, marker_magic, magic_length) == 0;
    for (size_t i = 0; complete && i < key_length; ++i) {
        complete = data[magic_length + i] == onefile_cache_key_text[i];
    }
    for (size_t at = marker_header_size; complete && at < size;) {
        uint64_t file_size = 0, actual = 0;
        uint32_t units = 0;
        if (size - at < 12) {
            complete = false;
            break;
        }
        memcpy(&file_size, data + at, 8);
        memcpy(&units, data + at + 8, 4);
        at += 12;
        if (units == 0 || units >= record_name_capacity || (size - at) / sizeof(wchar_t) < units) {
            complete = false;
            break;
        }
        memcpy(name, data + at, units * sizeof(wchar_t));
        name[units] = 0;
        at += units * sizeof(wchar_t);
        complete = wcslen(name) == units && join_path(path, directory, name) &&
                   platform_file_size(path, &actual) && actual == file_size;
        if (complete && main_dll_path[0] == 0) {
            copy_path(main_dll_path, path);
        }
    }
    free(data);
    if (!complete) {
        main_dll_path[0] = 0;
    }
    return complete;
}

// Takes the directory at cache_path for this run when it is complete.
static bool use_cache_path(platform_file held) {
    if (held != platform_no_file && platform.is_private_directory(cache_path) &&
        holds_complete_files(cache_path)) {
        cache_hold = held;
        copy_path(target_directory, cache_path);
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

// Another payload's directory, or a sibling, that nobody holds: left by an older
// version, or by a run that was ended or failed while it unpacked. Nothing of
// another name is touched, whatever else the folder holds.
static void remove_if_unused(const wchar_t *name, void *) {
    size_t length = wcslen(name);
    bool directory = length == key_length && wcscmp(name, onefile_cache_key_text) != 0;
    bool sibling = length == key_length + 1 + token_length && name[key_length] == L'_';
    static wchar_t path[path_capacity];
    if ((directory || sibling) && is_key_text(name) && join_path(path, cache_folder, name)) {
        remove_held(path, platform_no_file);
    }
}

static bool append_to_marker(const void *data, size_t size) {
    if (marker_capacity - marker_size < size) {
        size_t capacity = marker_capacity * 2 > marker_size + size ? marker_capacity * 2
                                                                   : marker_size + size + 4096;
        unsigned char *grown = static_cast<unsigned char *>(realloc(marker, capacity));
        if (grown == nullptr) {
            marker_incomplete = true;
            return false;
        }
        marker = grown;
        marker_capacity = capacity;
    }
    memcpy(marker + marker_size, data, size);
    marker_size += size;
    return true;
}

static void note_unpacked_file(const wchar_t *name, uint64_t size) {
    uint32_t units = static_cast<uint32_t>(wcslen(name));
    append_to_marker(&size, 8) && append_to_marker(&units, 4) &&
        append_to_marker(name, units * sizeof(wchar_t));
}

static bool write_marker(const wchar_t *directory) {
    static wchar_t path[path_capacity];
    if (marker_incomplete || !join_path(path, directory, marker_name)) {
        return false;
    }
    platform_file file = platform.create_file(path);
    if (file == platform_no_file) {
        return false;
    }
    bool written = platform.write_file(file, marker, marker_size);
    platform.close_file(file);
    return written;
}

// Unpacks the whole payload into a new directory beside cache_path, held by this
// process, and writes its marker last. A payload that fails to unpack ends the
// process there, its directory left for a later run to remove.
// A new sibling directory of cache_path, held; false when none could be made.
static bool make_sibling(wchar_t *sibling, platform_file *held) {
    // Another run's sweep may take one between its making and its hold (and on
    // Windows, which moves no held directory, in the moment of its move, when
    // the move fails and the run unpacks as if there were no cache): a few fresh
    // names outlast that.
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
        *held = platform_hold_directory(sibling);
        if (*held != platform_no_file && platform.is_private_directory(sibling)) {
            return true;
        }
        remove_held(sibling, *held);
        *held = platform_no_file;
    }
    return false;
}

static bool unpack_into_sibling(wchar_t *sibling, platform_file *held) {
    if (!make_sibling(sibling, held)) {
        return false;
    }
    copy_path(target_directory, sibling);
    marker_size = 0;
    append_to_marker(marker_magic, magic_length);
    for (size_t i = 0; i < key_length; ++i) {
        unsigned char digit = static_cast<unsigned char>(onefile_cache_key_text[i]);
        append_to_marker(&digit, 1);
    }
    unpacked_file_listener = note_unpacked_file;
    size_t start = check_payload_magic(onefile_payload, onefile_payload_size);
    open_payload_stream(onefile_payload + start, onefile_payload_size - start);
    read_payload_input_once();
    unpack_payload();
    // The frame's checksum is checked before anything is kept.
    finish_payload_frame();
    close_payload_stream();
    unpacked_file_listener = nullptr;
    bool written = write_marker(sibling);
    free(marker);
    marker = nullptr;
    marker_capacity = 0;
    if (!written) {
        remove_held(sibling, *held);
        *held = platform_no_file;
    }
    return written;
}

// Moves the unpacked sibling into place. When a directory is there already, a
// complete one (another run's move came first) is used and the sibling removed;
// a damaged one that nobody holds is removed and the move tried again.
static bool publish_sibling(const wchar_t *sibling, platform_file held) {
    static const int attempts = 3;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (platform_move_held_directory(sibling, cache_path, &held)) {
            return use_cache_path(held);
        }
        if (use_cache_path(platform_hold_directory(cache_path))) {
            remove_held(sibling, held);
            return true;
        }
        platform_file claim = platform_no_file;
        if (platform_claim_directory(cache_path, &claim) == platform_claimed) {
            platform.remove_tree(cache_path);
        }
        platform_release_directory(claim);
    }
    remove_held(sibling, held);
    return false;
}

bool open_cache_directory(void) {
    if (!name_cache_folder()) {
        return false;
    }
    // The folders are made private; one that was there must be private already, and
    // the way to it no one else's to change.
    create_parent_directories(cache_path);
    static wchar_t made[path_capacity];
    copy_path(made, cache_folder);
    if (!platform.is_private_directory(cache_folder) ||
        !platform_trusted_folder(made, path_capacity) || wcscmp(made, cache_folder) != 0 ||
        !platform_folder_allows_running_code(cache_folder)) {
        return false;
    }
    platform_for_each_own_directory(cache_folder, remove_if_unused, nullptr);
    if (use_cache_path(platform_hold_directory(cache_path))) {
        return true;
    }
    static wchar_t sibling[path_capacity];
    platform_file held = platform_no_file;
    bool used = unpack_into_sibling(sibling, &held) && publish_sibling(sibling, held);
    if (!used) {
        main_dll_path[0] = 0;
    }
    return used;
}
