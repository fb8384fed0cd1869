// Text for one line of a terminal: the columns each character takes there, and
// a text made fit to be shown on a line of a given width. The widths are the
// launcher's own, whatever the locale, as a terminal draws them.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Columns a character takes on a terminal: 2 for an East Asian wide or
// full-width one, 0 for a combining mark or another character of no width, 1 for
// the rest; -1 for what a terminal would act on or cannot show (controls, C1,
// direction overrides, surrogates, noncharacters).
int terminal_columns_of(uint32_t character);

// Copies text into out (capacity units) so that it takes at most columns on a
// line: every character of -1 columns shown as '?' (spaces for white space such
// as a newline), and a text too wide cut, with "..." where it was cut. Returns
// the columns out takes. abort() when capacity is 0.
int fit_terminal_text(const wchar_t *text, int columns, wchar_t *out, size_t capacity);
