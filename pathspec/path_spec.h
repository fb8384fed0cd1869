// Path specs: wide templates whose "{NAME}" references stand for values known
// only at run time.
#pragma once

#include <stddef.h>

// "Error, couldn't runtime expand spec '%ls'."
extern const char message_cannot_expand_spec[];

// Expands spec into buffer (capacity units, terminator included). True when the
// whole spec was expanded; false for an unknown or empty reference, a literal
// that does not fit, or a folder the system cannot name; the buffer then holds
// the text expanded so far. A value that does not fit ends the process with abort().
bool expand_path_spec(wchar_t *buffer, const wchar_t *spec, size_t capacity);

// The launcher's own file, its full path with symbolic links resolved, which
// {PROGRAM}, {PROGRAM_BASE} and {PROGRAM_DIR} name: the same in a parent and its
// child however the launcher was started, as their target directories must be.
// Set by the launcher before its first expansion; unset, they name argv[0].
extern const wchar_t *(*program_path_source)(void);
