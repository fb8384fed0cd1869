// The marker of a kept copy (see cache_directory.h): written by the launcher
// that unpacks the directory, first as a header the moment the directory is made,
// then whole once every file is written. It is the only proof that a directory in
// the cache folder is a launcher's: a directory without one is never removed.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The marker's name inside a kept copy.
extern const wchar_t cache_marker_name[];

// A payload's key: this many hexadecimal digits, which name its kept copy.
enum : size_t { cache_key_length = 32 };

// Starts this payload's marker in memory: the key and the launcher that makes it.
void begin_cache_marker(void);
// Adds one unpacked file; a marker that could not hold it is never written.
void note_cache_marker_file(const wchar_t *name, uint64_t size);
// Writes the marker as it stands into directory, with the identity of each listed
// file found there; false when that fails.
bool write_cache_marker(const wchar_t *directory);
// Gives the marker's memory back.
void end_cache_marker(void);

// A marker read back from a directory.
struct cache_marker {
    unsigned char *data; // the whole file, for free(); null when there is none
    size_t size;
    size_t files_at; // where the list of files begins
    bool current;    // in this launcher's layout: its list of files can be read
};

// One listed file: its size and identity as unpacked (0 where the system gives
// none), and where the identity lies in the marker.
struct cache_file {
    uint64_t size, identity;
    size_t identity_at;
};

// Reads the marker in directory when it is a launcher's marker for the key that
// the directory's name (name) begins with; false otherwise, with nothing to free.
bool read_cache_marker(const wchar_t *directory, const wchar_t *name, cache_marker *marker);
// The launcher that made it (its resolved path) into out; false when it does not fit.
bool cache_marker_owner(const cache_marker &marker, wchar_t *out, size_t capacity);
// The listed file at *at into name (capacity units) and *file, *at moved past it.
// False at the end of the list or when the entry is damaged (*damaged then true).
bool next_cache_marker_file(const cache_marker &marker, size_t *at, wchar_t *name, size_t capacity,
                            cache_file *file, bool *damaged);
