// Canonical forms of executable paths, so that two paths naming the same file
// compare equal.
#pragma once

#include <stddef.h>

// resolve_final_path, then shorten_directory_part, in place.
void resolve_executable_path(wchar_t *path, size_t capacity);
// The final path of the file the path names, then remove_long_path_prefix; a
// file that cannot be opened leaves the path as it is, prefix and all. abort()
// when the final path does not fit capacity.
void resolve_final_path(wchar_t *path, size_t capacity);
// Takes the long-path prefix off a drive path ("\\?\C:\x" gives "C:\x") and turns
// "\\?\UNC\server\share" into "\\server\share"; any other path stays. The text
// only ever gets shorter, in place.
void remove_long_path_prefix(wchar_t *path);
// The directory part (before the last separator) in its short form; the last
// component stays as it is. abort() when the result does not fit.
void shorten_directory_part(wchar_t *path, size_t capacity);

enum executable_path_form { resolved_form, reported_form };
// The launcher's own path in the given form, computed once per process (4097
// units). A path that the system can only give cut short ends the process with abort().
const wchar_t *get_executable_path(executable_path_form form);

// The launcher's own path as it was started, for the application's argv[0]: the
// system's own record of it (Windows), or argv[0] made absolute and looked up in
// PATH (POSIX), symbolic links kept, when it leads to this executable; the reported
// form otherwise. made: argv[0] is already such a path (a launcher parent gave it),
// taken as it is even where the file there has been replaced since. Computed once
// per process.
const wchar_t *get_started_path(bool made);
