// An application packed by the launcher: its main library greets the user with
// texts it reads, at run time, from files packed beside it.
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <wchar.h>

#ifdef _WIN32
#define APP_EXPORT extern "C" __declspec(dllexport)
#else
#define APP_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Wide text is UTF-16 on Windows and UTF-32 elsewhere; output is UTF-8.
static std::string utf8(const wchar_t *text) {
    std::string out;
    for (const wchar_t *p = text; *p != 0; ++p) {
        unsigned long c = static_cast<unsigned long>(*p);
        if (sizeof(wchar_t) == 2 && c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 &&
            p[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<unsigned long>(p[1]) - 0xDC00);
            ++p;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

static std::string read_text(const std::wstring &path) {
#ifdef _WIN32
    FILE *file = _wfopen(path.c_str(), L"rb");
#else
    FILE *file = fopen(utf8(path.c_str()).c_str(), "rb");
#endif
    std::string text;
    if (file == nullptr) {
        return "(missing)";
    }
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {
        text.append(chunk, got);
    }
    fclose(file);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

static const char *variable(const char *name) {
    const char *value = getenv(name);
    return value != nullptr ? value : "(unset)";
}

APP_EXPORT int run_code(int argc, wchar_t **argv, const wchar_t *main_library) {
    // Everything the application ships lies beside its main library.
    std::wstring directory = main_library;
    size_t cut = directory.find_last_of(L"\\/");
    wchar_t separator = cut == std::wstring::npos ? L'/' : directory[cut];
    directory = cut == std::wstring::npos ? L"." : directory.substr(0, cut);
    std::wstring data = directory + separator + L"data" + separator;

    std::string who = argc > 1 ? utf8(argv[1]) : read_text(data + L"default-name.txt");
    std::string language = argc > 2 ? utf8(argv[2]) : "en";
    std::wstring wide_language(language.begin(), language.end());
    std::string greeting = read_text(data + L"lang" + separator + wide_language + L".txt");
    printf("%s, %s!\n", greeting.c_str(), who.c_str());
    printf("launcher:     %s\n", utf8(argv[0]).c_str());
    printf("started as:   %s\n", variable("QUARLO_ORIGINAL_ARGV0"));
    printf("launcher dir: %s\n", variable("QUARLO_ONEFILE_DIRECTORY"));
    printf("unpacked in:  %s\n", utf8(directory.c_str()).c_str());
    fflush(stdout);
    return greeting == "(missing)" ? 3 : 0;
}
