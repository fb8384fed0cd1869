// The marker of a kept copy; see cache_marker.h.
#include "launcher/cache_marker.h"

#include "common/wide_text.h"         // path_capacity
#include "launcher/executable_path.h" // the launcher that makes the directory
#include "launcher/path_join.h"
#include "common/build_texts.h" // onefile_cache_key_text
#include "platform/platform.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

// The layout: the magic, the key's digits, the length of the resolved path of
// the launcher that made it and that path in wide units, then for each file in
// the order of the payload its size, its identity as unpacked (the file's number
// on its volume), the length of its name and the name in wide units, all as the
// launcher holds them in memory: only the same launcher reads it again. Markers of
// the previous layout differ only in their file list: their directories are still
// known as a launcher's, and swept, but never used.
const wchar_t cache_marker_name[] = L".onefile-cache";
static const char marker_magic[] = "onefile-cache 3\n";
static const char previous_marker_magic[] = "onefile-cache 2\n";

enum : size_t {
    magic_length = sizeof marker_magic - 1,
    key_length = cache_key_length,       // one byte for each digit
    text_length_size = sizeof(uint32_t), // before a wide text: its units
    file_size_size = sizeof(uint64_t),   // before a file's name: its size
    identity_size = sizeof(uint64_t),    // and its identity
    // Far beyond what the names of any payload's files take.
    marker_limit = 256u << 20,
};

static bool read_wide(const cache_marker &m, size_t *at, wchar_t *out, size_t capacity);

static unsigned char *marker;
static size_t marker_size, marker_capacity;
static bool marker_incomplete;

static bool append(const void *data, size_t size) {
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

static void append_wide(const wchar_t *text) {
    uint32_t units = static_cast<uint32_t>(wcslen(text));
    append(&units, text_length_size) && append(text, units * sizeof(wchar_t));
}

void begin_cache_marker(void) {
    marker_size = 0;
    marker_incomplete = false;
    append(marker_magic, magic_length);
    for (size_t i = 0; i < key_length; ++i) {
        unsigned char digit = static_cast<unsigned char>(onefile_cache_key_text[i]);
        append(&digit, 1);
    }
    append_wide(get_executable_path(resolved_form));
}

void note_cache_marker_file(const wchar_t *name, uint64_t size) {
    const uint64_t unknown_identity = 0; // filled in once every file is written
    append(&size, file_size_size) && append(&unknown_identity, identity_size) &&
        (append_wide(name), true);
}

// Every listed file's identity, read from directory once all are written; false
// when one cannot be read.
static bool note_identities(const wchar_t *directory) {
    static wchar_t name[record_name_capacity], path[path_capacity];
    cache_marker listed = {marker, marker_size, 0, true};
    size_t at = magic_length + key_length;
    if (!read_wide(listed, &at, path, path_capacity)) {
        return false;
    }
    listed.files_at = at;
    cache_file file;
    bool damaged = false;
    while (next_cache_marker_file(listed, &at, name, record_name_capacity, &file, &damaged)) {
        uint64_t size = 0, identity = 0;
        if (!join_path(path, directory, name) || !platform_file_size(path, &size, &identity)) {
            return false;
        }
        memcpy(marker + file.identity_at, &identity, identity_size);
    }
    return !damaged;
}

bool write_cache_marker(const wchar_t *directory) {
    static wchar_t path[path_capacity];
    if (marker_incomplete || !join_path(path, directory, cache_marker_name) ||
        !note_identities(directory)) {
        return false;
    }
    // Another run's sweep may be reading the marker's header at this moment, and
    // Windows opens no file for writing that another has open for reading: that
    // passes, and is waited for.
    static const int attempts = 20;
    static const uint32_t wait_ms = 5;
    platform_file file = platform_create_file(path);
    for (int attempt = 1; file == platform_no_file && attempt < attempts; ++attempt) {
        platform_sleep_ms(wait_ms);
        file = platform_create_file(path);
    }
    if (file == platform_no_file) {
        return false;
    }
    bool written = platform_write_file(file, marker, marker_size);
    platform_close_file(file);
    return written;
}

void end_cache_marker(void) {
    free(marker);
    marker = nullptr;
    marker_size = marker_capacity = 0;
}

// A length-prefixed wide text at *at: its units, *at moved past it; false when
// it does not fit the marker or capacity.
static bool read_wide(const cache_marker &m, size_t *at, wchar_t *out, size_t capacity) {
    uint32_t units = 0;
    if (m.size - *at < text_length_size) {
        return false;
    }
    memcpy(&units, m.data + *at, text_length_size);
    size_t start = *at + text_length_size;
    if (units == 0 || units >= capacity || (m.size - start) / sizeof(wchar_t) < units) {
        return false;
    }
    memcpy(out, m.data + start, units * sizeof(wchar_t));
    out[units] = 0;
    *at = start + units * sizeof(wchar_t);
    return wcslen(out) == units;
}

bool read_cache_marker(const wchar_t *directory, const wchar_t *name, cache_marker *m) {
    static wchar_t path[path_capacity];
    *m = {};
    if (wcslen(name) < key_length || !join_path(path, directory, cache_marker_name)) {
        return false;
    }
    size_t size = 0;
    unsigned char *data =
        static_cast<unsigned char *>(platform_read_file(path, marker_limit, &size));
    bool current = data != nullptr && size >= magic_length + key_length &&
                   memcmp(data, marker_magic, magic_length) == 0;
    bool ours = current || (data != nullptr && size >= magic_length + key_length &&
                            memcmp(data, previous_marker_magic, magic_length) == 0);
    for (size_t i = 0; ours && i < key_length; ++i) {
        ours = data[magic_length + i] == name[i];
    }
    static wchar_t owner[path_capacity];
    size_t at = magic_length + key_length;
    cache_marker read = {data, size, 0, current};
    if (!ours || !read_wide(read, &at, owner, path_capacity)) {
        free(data);
        return false;
    }
    read.files_at = at;
    *m = read;
    return true;
}

bool cache_marker_owner(const cache_marker &m, wchar_t *out, size_t capacity) {
    size_t at = magic_length + key_length;
    return read_wide(m, &at, out, capacity);
}

bool next_cache_marker_file(const cache_marker &m, size_t *at, wchar_t *name, size_t capacity,
                            cache_file *file, bool *damaged) {
    *damaged = false;
    if (*at == m.size) {
        return false;
    }
    if (m.size - *at < file_size_size + identity_size) {
        *damaged = true;
        return false;
    }
    memcpy(&file->size, m.data + *at, file_size_size);
    file->identity_at = *at + file_size_size;
    memcpy(&file->identity, m.data + file->identity_at, identity_size);
    size_t name_at = file->identity_at + identity_size;
    if (!read_wide(m, &name_at, name, capacity)) {
        *damaged = true;
        return false;
    }
    *at = name_at;
    return true;
}
