// An application packed by the launcher: its main library greets the user with
// texts it reads, at run time, from files packed beside it.
#include "../app_text.h"

#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <wchar.h>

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

// Exported by onefile_app_library, which builds this library.
extern "C" int run_code(int argc, wchar_t **argv, const wchar_t *main_library) {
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
