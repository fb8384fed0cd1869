// The system's text for an error code, on a Windows installed without English texts.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include "platform/win32/windows_api.h"

namespace {

// Every language id the code under test asks for, in the order asked; cleared before each case so
// that one case's calls never show in the next.
std::vector<DWORD> languages_asked;

// FormatMessageA of a system without English message texts.
DWORD WINAPI without_english(DWORD flags, LPCVOID source, DWORD id, DWORD language, LPSTR buffer,
                             DWORD size, va_list *arguments) {
    // Each call is recorded before anything else, so a refused request still counts toward the
    // expected order.
    languages_asked.push_back(language);
    // Only US English (1033) is refused, with the error a system that lacks that language's texts
    // gives, so a caller must try again in another language.
    if (language == 1033) {
        SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
        return 0;
    }
    // Any other language goes to the real FormatMessageA unchanged.
    return FormatMessageA(flags, source, id, language, buffer, size, arguments);
}

} // namespace
#endif

TEST(ErrorText, WithoutEnglishTextsTheSystemsOwnLanguageIsAsked) {
#ifndef _WIN32
    GTEST_SKIP() << "POSIX takes strerror's text";
#else
    const struct {
        const char *trace;
        long code;
        bool known;
    } cases[] = {
        {"a code the system knows", ERROR_FILE_NOT_FOUND, true},
        {"a code it does not know", 0x2ABCDEF1L, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.trace);
        languages_asked.clear();
        // The hook is replaced only around this one call and put back at once, so nothing after it
        // runs against without_english.
        platform_format_message = without_english;
        char text[1024];
        platform_error_text(c.code, text, sizeof text);
        platform_format_message = FormatMessageA;
        // English first, then 0, the neutral language that lets the system pick its own; both
        // cases must ask in this order.
        EXPECT_EQ(languages_asked, (std::vector<DWORD>{1033, 0}));
        if (c.known) {
            EXPECT_STRNE(text, "no text for this code");
            EXPECT_STRNE(text, "");
            // The system's text may end in a line break, which must not reach the caller.
            EXPECT_EQ(std::string(text).find('\n'), std::string::npos) << text;
        } else {
            EXPECT_STREQ(text, "no text for this code");
        }
    }
#endif
}
