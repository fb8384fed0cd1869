// Canonical forms of executable paths, so that two paths naming the same file
// compare equal.
#pragma once

#include <stddef.h>

// resolve_final_path, then shorten_directory_part, in place.
void resolve_final_path(wchar_t *path, size_t capacity);
// The final path of the file the path names (unchanged when it cannot be
// opened), drive and UNC long-path prefixes taken off; abort() when it does not fit.
void resolve_executable_path(wchar_t *path, size_t capacity);
// The directory part (before the last separator) in its short form; the last
// component stays as it is. abort() when the result does not fit.
void shorten_directory_part(wchar_t *path, size_t capacity);

enum executable_path_form { resolved_form, reported_form };
// The launcher's own path in the given form, computed once per process.
const wchar_t *get_executable_path(executable_path_form form);
