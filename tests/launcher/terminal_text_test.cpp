// A text fitted to a terminal line: its width in columns, its controls made
// harmless, and a cut that keeps within both the columns and the buffer.
#include "launcher/terminal_text.h"

#include <gtest/gtest.h>

#include <wchar.h>

namespace {

struct fit_case {
    const wchar_t *text;
    int columns;
    size_t capacity;
    const wchar_t *shown;
    int used;
};

TEST(TerminalText, FitsTheColumnsAndShowsNoControl) {
    const fit_case cases[] = {
        {L"Tool", 10, 64, L"Tool", 4},
        {L"\u6f22\u5b57\u6f22\u5b57", 8, 64, L"\u6f22\u5b57\u6f22\u5b57", 8},
        {L"\u6f22\u5b57\u6f22\u5b57", 7, 64, L"\u6f22\u5b57...", 7},
        {L"\u6f22\u5b57\u6f22\u5b57", 6, 64, L"\u6f22...", 5}, // no half of a wide one
        {L"Cafe\u0301 Cafe\u0301", 9, 64, L"Cafe\u0301 Cafe\u0301", 9},
        {L"\U0001F600!", 3, 64, L"\U0001F600!", 3}, // a surrogate pair in UTF-16
        {L"a\nb\tc\x1b[2J\x9b\x7f", 20, 64, L"a b c?[2J??", 11},
        {L"x\u202Ey\xDC80", 20, 64, L"x?y?", 4}, // an override; an undecodable byte
        {L"abcdef", 2, 64, L"..", 2},
        {L"abcdef", 0, 64, L"", 0},
        {L"abcdef", 80, 5, L"a...", 4}, // the buffer's end cuts as a line's does
        {L"abcdef", 80, 7, L"abcdef", 6},
    };
    for (const fit_case &row : cases) {
        SCOPED_TRACE(testing::Message() << row.columns << " columns, capacity " << row.capacity
                                        << ", expected length " << wcslen(row.shown));
        wchar_t out[64];
        EXPECT_EQ(fit_terminal_text(row.text, row.columns, out, row.capacity), row.used);
        EXPECT_EQ(wcscmp(out, row.shown), 0);
    }
}

TEST(TerminalText, ColumnsOfCharacters) {
    const struct {
        uint32_t character;
        int columns;
    } cases[] = {{'a', 1},    {0xE9, 1},    {0x0301, 0},  {0x200B, 0},  {0x1160, 0},   {0x4E00, 2},
                 {0xAC00, 2}, {0xFF21, 2},  {0x1F600, 2}, {0x20000, 2}, {0x3099, 0},   {0x0A, -1},
                 {0x9B, -1},  {0x2066, -1}, {0xD800, -1}, {0xFFFF, -1}, {0x110000, -1}};
    for (const auto &row : cases) {
        SCOPED_TRACE(row.character);
        EXPECT_EQ(terminal_columns_of(row.character), row.columns);
    }
}

} // namespace
