// File extraction: the record stream written below the target directory, with
// a cache of directories known to exist.
#pragma once

#include "platform/platform.h" // platform_file

#include <stdint.h>

// "Error, failed to open '%ls' for writing." and "Error, couldn't unpack file to target path."
extern const char message_cannot_open_file[];
extern const char message_cannot_write_file[];

// Parent: writes every record and returns at the end marker. Child: returns once
// the main DLL path is set, having written nothing. Every failure ends the process;
// a name that would leave the target directory ends it as a damaged payload.
void unpack_payload(void);
// Called once a failed unpack has stopped writing, before its line is written:
// whoever made the target directory removes what was written. Null: it stays.
extern void (*unpack_failure_cleanup)(void);
// Told of each record as the parent hands its file to be written: its name below
// the target directory and its size. Every file is written whole once
// unpack_payload returns. Null: nobody listens.
extern void (*unpacked_file_listener)(const wchar_t *name, uint64_t size);
// Makes every directory above the path's last separator exist as far as it can.
void create_parent_directories(const wchar_t *path);
// True when dir exists afterwards or counts as existing (a cached path, a drive).
bool create_directory_cached(const wchar_t *dir);
// Parent, for the file writer: makes the directories above path and creates the
// file; for the first file of a run the target directory must be the user's own
// (checked before and after the directories are made). platform_no_file when the
// file cannot be opened, or the check fails.
platform_file open_record_file(const wchar_t *path, bool first_file);
