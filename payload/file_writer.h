// The parent's file calls on a thread of their own, so that making directories,
// creating and writing files overlap with decoding. The calls run one after
// another in the order they are handed in, as the record loop would make them.
// A call that fails stops the writing; the thread that hands the calls in
// reports it when it next hands one in, or when it waits with writer_finish, as
// the loop would have at that record: one line, exit code 2. Where the platform
// keeps file calls off their own thread, no thread can be started
// (platform_start_writer_thread) or the payload is too small for a thread to pay
// (payload_input_is_large), each call runs as it is handed in.
#pragma once

#include <stddef.h>

enum : size_t { writer_chunk_capacity = 32768 };

// Opens the record's file at path (its directories first; the target directory
// checked before the first file of a run); the data calls that follow go to it.
void writer_open_file(const wchar_t *path, bool first_file);
// The buffer for the next chunk of the open file's data, writer_chunk_capacity
// bytes, then handing it over with its length.
unsigned char *writer_chunk(void);
void writer_write_chunk(size_t length);
void writer_close_file(void);
// Waits until every call handed in has run. When one failed, writes its line
// and ends the process with exit code 2, unless writer_failures_return is set. Every end of the
// process while files are being written comes through here first, so that the writing of the
// records before it is complete, as it would be without the thread.
void writer_finish(void);

// Set while unpacking files that the run can do without (a kept copy, which a
// full disk must not keep from starting): a failed call then ends nothing and
// reports nothing, the calls after it are passed over, and writer_take_failure
// tells of it afterwards.
extern bool writer_failures_return;
// True when a call failed since the last look, the failure then forgotten and
// the file it left open closed. Only once writer_finish has returned.
bool writer_take_failure(void);
// Closes the file a failure left open, so that the removal that follows can take it
// (Windows removes no file that is open). Only once writer_finish has returned.
void writer_close_open_file(void);
