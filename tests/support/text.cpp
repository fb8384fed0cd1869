/*
 * Converts test text between wide and narrow forms, and strips CRs so that line output can be
 * compared.
 */
#include "tests/support/text.h"

#include "platform/platform.h"

#include <algorithm>
#include <stdlib.h>
#include <vector>
#include <wchar.h>

std::string utf8_of(const wchar_t *text) {
    std::vector<char> out(wcslen(text) * 4 + 1);
    platform_narrow_text(text, out.data(), out.size());
    return out.data();
}

std::wstring widen_ascii(const std::string &text) {
    std::wstring wide;
    for (unsigned char c : text) {
        // Only bytes 0 to 0x7F pass, so each output unit matches one input byte.
        if (c > 0x7F) {
            abort();
        }
        wide += static_cast<wchar_t>(c);
    }
    return wide;
}

std::string without_carriage_returns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}
