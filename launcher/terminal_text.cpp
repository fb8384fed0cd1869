/*
 * Works out how many terminal columns each character takes and cuts a text to fit a column budget
 * on one terminal line. terminal_columns_of gives -1 for controls, direction marks, surrogates and
 * noncharacters, and otherwise looks the code point up in two sorted range tables to get 0 or 2,
 * with 1 for the rest. copy_fitting walks the text one character at a time, a surrogate pair
 * counting as one, and stops at the first character that would overflow the columns or units.
 * fit_terminal_text tries the whole text first and, when it is cut, copies again with room kept
 * for the dots.
 */
#include "launcher/terminal_text.h"

#include "platform/end_process.h"

namespace {

// An inclusive range of code points; both tables keep their ranges ascending and disjoint, which
// the binary search in in_ranges relies on.
struct character_range {
    uint32_t first, last;
};

// Combining marks and the other characters a terminal draws in no column of their
// own (the main ranges of Unicode's categories Mn, Me and Cf, and Hangul's medial
// vowels and final consonants, which join the syllable before them).
const character_range zero_width[] = {
    {0x0300, 0x036F},   {0x0483, 0x0489},   {0x0591, 0x05BD},   {0x05BF, 0x05BF},
    {0x05C1, 0x05C2},   {0x05C4, 0x05C5},   {0x05C7, 0x05C7},   {0x0610, 0x061A},
    {0x064B, 0x065F},   {0x0670, 0x0670},   {0x06D6, 0x06DC},   {0x06DF, 0x06E4},
    {0x06E7, 0x06E8},   {0x06EA, 0x06ED},   {0x0711, 0x0711},   {0x0730, 0x074A},
    {0x07A6, 0x07B0},   {0x07EB, 0x07F3},   {0x0816, 0x082D},   {0x0859, 0x085B},
    {0x08D3, 0x0902},   {0x093A, 0x093A},   {0x093C, 0x093C},   {0x0941, 0x0948},
    {0x094D, 0x094D},   {0x0951, 0x0957},   {0x0962, 0x0963},   {0x0981, 0x0981},
    {0x09BC, 0x09BC},   {0x09C1, 0x09C4},   {0x09CD, 0x09CD},   {0x09E2, 0x09E3},
    {0x0A01, 0x0A02},   {0x0A3C, 0x0A3C},   {0x0A41, 0x0A4D},   {0x0A70, 0x0A71},
    {0x0A81, 0x0A82},   {0x0ABC, 0x0ABC},   {0x0AC1, 0x0AC8},   {0x0ACD, 0x0ACD},
    {0x0B01, 0x0B01},   {0x0B3C, 0x0B3C},   {0x0B3F, 0x0B3F},   {0x0B41, 0x0B44},
    {0x0B4D, 0x0B4D},   {0x0B82, 0x0B82},   {0x0BC0, 0x0BC0},   {0x0BCD, 0x0BCD},
    {0x0C3E, 0x0C40},   {0x0C46, 0x0C56},   {0x0CBC, 0x0CBC},   {0x0CCC, 0x0CCD},
    {0x0D41, 0x0D44},   {0x0D4D, 0x0D4D},   {0x0DCA, 0x0DCA},   {0x0DD2, 0x0DD6},
    {0x0E31, 0x0E31},   {0x0E34, 0x0E3A},   {0x0E47, 0x0E4E},   {0x0EB1, 0x0EB1},
    {0x0EB4, 0x0EBC},   {0x0EC8, 0x0ECD},   {0x0F18, 0x0F19},   {0x0F35, 0x0F35},
    {0x0F37, 0x0F37},   {0x0F39, 0x0F39},   {0x0F71, 0x0F7E},   {0x0F80, 0x0F87},
    {0x0F8D, 0x0FBC},   {0x0FC6, 0x0FC6},   {0x102D, 0x1030},   {0x1032, 0x103A},
    {0x1058, 0x1059},   {0x1160, 0x11FF},   {0x135D, 0x135F},   {0x1712, 0x1714},
    {0x1732, 0x1734},   {0x1752, 0x1753},   {0x1772, 0x1773},   {0x17B4, 0x17B5},
    {0x17B7, 0x17BD},   {0x17C6, 0x17C6},   {0x17C9, 0x17D3},   {0x17DD, 0x17DD},
    {0x180B, 0x180F},   {0x18A9, 0x18A9},   {0x1920, 0x1922},   {0x1927, 0x1928},
    {0x1932, 0x1932},   {0x1939, 0x193B},   {0x1A17, 0x1A18},   {0x1AB0, 0x1AFF},
    {0x1B00, 0x1B03},   {0x1B34, 0x1B3C},   {0x1B42, 0x1B42},   {0x1B6B, 0x1B73},
    {0x1DC0, 0x1DFF},   {0x200B, 0x200F},   {0x2060, 0x2064},   {0x20D0, 0x20FF},
    {0x2CEF, 0x2CF1},   {0x2DE0, 0x2DFF},   {0x302A, 0x302D},   {0x3099, 0x309A},
    {0xA66F, 0xA672},   {0xA674, 0xA67D},   {0xA69E, 0xA69F},   {0xA6F0, 0xA6F1},
    {0xA802, 0xA802},   {0xA806, 0xA806},   {0xA80B, 0xA80B},   {0xA825, 0xA826},
    {0xFB1E, 0xFB1E},   {0xFE00, 0xFE0F},   {0xFE20, 0xFE2F},   {0xFEFF, 0xFEFF},
    {0x101FD, 0x101FD}, {0x10A01, 0x10A0F}, {0x10A38, 0x10A3F}, {0x1D167, 0x1D169},
    {0x1D173, 0x1D182}, {0x1D185, 0x1D18B}, {0x1D1AA, 0x1D1AD}, {0x1D242, 0x1D244},
    {0xE0000, 0xE0FFF},
};

// East Asian wide and full-width characters: CJK, kana, Hangul syllables,
// full-width forms and the emoji terminals draw in two columns.
const character_range double_width[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x17000, 0x18AFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F202}, {0x1F210, 0x1F23B},
    {0x1F240, 0x1F248}, {0x1F250, 0x1F251}, {0x1F260, 0x1F265}, {0x1F300, 0x1F64F},
    {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FAFF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Binary search over [low, high): a character below a range's first discards that range and those
// after it, one above its last discards it and those before it, and one inside it is a hit.
template <size_t count> bool in_ranges(const character_range (&ranges)[count], uint32_t character) {
    size_t low = 0, high = count;
    while (low < high) {
        size_t middle = (low + high) / 2;
        if (character < ranges[middle].first) {
            high = middle;
        } else if (character > ranges[middle].last) {
            low = middle + 1;
        } else {
            return true;
        }
    }
    return false;
}

// Only consulted for characters terminal_columns_of rates -1; tab through carriage return, U+0085
// and U+2028/U+2029 all fall there, so each becomes one space rather than '?'.
bool is_white_space(uint32_t character) {
    return (character >= 0x09 && character <= 0x0D) || character == 0x85 || character == 0x2028 ||
           character == 0x2029;
}

// One character of text, a UTF-16 surrogate pair read as one where wchar_t is 16 bits.
struct next_character {
    uint32_t code;
    // The wchar_t units the character took: 2 for a combined pair, else 1.
    size_t units;
};

// For 0xD83D 0xDE00, the code is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, taking 2 units. at[1]
// is readable because at[0] is nonzero, so at worst it is the terminator. A lone surrogate comes
// back as itself, which terminal_columns_of rates -1.
next_character read_character(const wchar_t *at) {
    uint32_t code = static_cast<uint32_t>(at[0]);
    if (sizeof(wchar_t) == 2 && code >= 0xD800 && code <= 0xDBFF) {
        uint32_t low = static_cast<uint32_t>(at[1]);
        if (low >= 0xDC00 && low <= 0xDFFF) {
            return {0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00), 2};
        }
    }
    return {code, 1};
}

// Copies what fits columns and units (the terminator not counted) into out; sets
// whole when all of text fit.
int copy_fitting(const wchar_t *text, int columns, size_t units, wchar_t *out, bool *whole) {
    int used = 0;
    size_t written = 0;
    const wchar_t *at = text;
    while (*at != 0) {
        next_character next = read_character(at);
        int width = terminal_columns_of(next.code);
        bool shown_as_is = width >= 0;
        // A -1 character, even a combined pair such as the noncharacter U+1FFFE, is written as one
        // unit that takes one column, while at still skips all its units.
        size_t length = shown_as_is ? next.units : 1;
        width = shown_as_is ? width : 1;
        // Nothing is split: with columns 3 and two width-2 characters, the second would make 4, so
        // used stays 2. units leaves out the terminator, so out needs units + 1 room.
        if (used + width > columns || written + length > units) {
            break;
        }
        if (shown_as_is) {
            for (size_t i = 0; i < length; ++i) {
                out[written + i] = at[i];
            }
        } else {
            out[written] = is_white_space(next.code) ? L' ' : L'?';
        }
        used += width;
        written += length;
        at += next.units;
    }
    out[written] = 0;
    *whole = *at == 0;
    return used;
}

} // namespace

int terminal_columns_of(uint32_t character) {
    if (character < 0x20 || (character >= 0x7F && character < 0xA0)) {
        return -1; // C0, DEL and C1 controls: a terminal acts on them
    }
    if ((character >= 0x202A && character <= 0x202E) ||
        (character >= 0x2066 && character <= 0x2069) || character == 0x2028 ||
        character == 0x2029) {
        return -1; // direction overrides and isolates reorder what follows them
    }
    // The mask test catches the last two code points of every plane, such as U+FFFE and U+1FFFF;
    // U+FDD0 to U+FDEF are the other noncharacters.
    if ((character >= 0xD800 && character <= 0xDFFF) || (character & 0xFFFE) == 0xFFFE ||
        (character >= 0xFDD0 && character <= 0xFDEF) || character > 0x10FFFF) {
        return -1;
    }
    // Both tables start at U+0300 or later, so lower characters skip both searches.
    if (character < 0x300) {
        return 1;
    }
    if (in_ranges(zero_width, character)) {
        return 0;
    }
    return in_ranges(double_width, character) ? 2 : 1;
}

int fit_terminal_text(const wchar_t *text, int columns, wchar_t *out, size_t capacity) {
    if (capacity == 0) {
        platform_end_process(platform_end_abort);
    }
    // A negative budget counts as 0, so any non-empty text is cut.
    columns = columns > 0 ? columns : 0;
    bool whole = false;
    int used = copy_fitting(text, columns, capacity - 1, out, &whole);
    if (whole) {
        return used;
    }
    // Cut: room for the dots, as many as the line and the buffer have.
    int dots = columns < 3 ? columns : 3;
    // The dots also must fit the units left before the terminator: with capacity 2 there is one
    // dot and no room for text.
    dots = static_cast<size_t>(dots) < capacity - 1 ? dots : static_cast<int>(capacity - 1);
    // The second pass takes the dots' columns and units off the budget. For a long ASCII text and
    // columns 10, 7 characters are copied and then "...", which gives 10.
    used =
        copy_fitting(text, columns - dots, capacity - 1 - static_cast<size_t>(dots), out, &whole);
    // The end is found by scanning because copy_fitting returns columns, not units, and the two
    // differ for wide, zero-width and paired characters.
    size_t end = 0;
    while (out[end] != 0) {
        ++end;
    }
    for (int i = 0; i < dots; ++i) {
        out[end++] = L'.';
    }
    out[end] = 0;
    return used + dots;
}
