// File extraction: the record stream written below the target directory, with
// a cache of directories known to exist.
#pragma once

#include "common/run_status.h"
#include "platform/platform.h" // platform_file

#include <stdint.h>

// "Error, failed to open '%ls' for writing." and "Error, couldn't unpack file to target path."
extern const char message_cannot_open_file[];
extern const char message_cannot_write_file[];

// Who hears of an unpacking's steps; either may be null.
struct unpack_listener {
    // Just before the first read of the records.
    void (*started)(void);
    // Each record as its file is handed to be written: its name below the target
    // directory and its size. Every file is written whole once unpack_payload returns.
    void (*file)(const wchar_t *name, uint64_t size);
};

// Writes every record below target (an absolute directory) and returns at the end
// marker, main_library (path_capacity units) set to the first record's path, empty
// when there is none. A failure is returned once the records before it are
// written whole and no file is left open: a name that would leave the target
// directory, or a damaged stream, as a damaged payload; a file that cannot be
// opened or written, or whose path does not fit, with its own line.
run_status unpack_payload(const wchar_t *target, const unpack_listener &listener,
                          wchar_t *main_library);
// Reads only the first record's name and sets main_library as unpack_payload
// would, writing nothing (the child, whose parent unpacked the files).
run_status read_main_library_name(const wchar_t *target, const unpack_listener &listener,
                                  wchar_t *main_library);
// Makes every directory above the path's last separator exist as far as it can.
void create_parent_directories(const wchar_t *path);
// True when dir exists afterwards or counts as existing (a cached path, a drive).
bool create_directory_cached(const wchar_t *dir);
// For the file writer: makes the directories above path and creates the file;
// checked_target, unless null (the first file of a run), must be the user's own
// (checked before and after the directories are made). platform_no_file when the
// file cannot be opened, or the check fails.
platform_file open_record_file(const wchar_t *path, const wchar_t *checked_target);
