// Path spec expansion: a table of specs against their expected texts on this
// target, and the endings (abort()) in child processes.
#include "common/build_texts.h"
#include "pathspec/path_spec.h"
#include "pathspec/path_variables.h"
#include "pathspec/spec_grammar.h"
#include "platform/platform.h"
#include "tests/support/on_target.h"
#include "tests/support/scenario.h"
#include "tests/support/text.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>
#include <wchar.h>

namespace {

// The folder values every row sees: several trailing separators, or a root.
const std::vector<std::pair<const wchar_t *, const wchar_t *>> folder_settings = {
#ifdef _WIN32
    {L"TMP", L"C:\\"}, // the system collapses trailing backslashes to one
#else
    {L"TMPDIR", L"/tmp/.//"},
    {L"HOME", L"/"},
    {L"XDG_CACHE_HOME", L"/c//"},
#endif
    {L"QUARLO_ONEFILE_PARENT", nullptr},
};

// Element 0 of the arguments stays the launcher's own until a row replaces it.
void install_arguments(void) {
    // Set once per process, so a later call does not reset element 0 while another test in the
    // same process holds it.
    static bool installed;
    if (installed) {
        return;
    }
    installed = true;
#ifdef _WIN32
    // Static storage keeps the name and the vector alive after the function returns; the two
    // branches differ only in the character type platform_set_arguments takes.
    static wchar_t name[] = L"launcher";
    static wchar_t *vector[] = {name, nullptr};
#else
    static char name[] = "launcher";
    static char *vector[] = {name, nullptr};
#endif
    platform_set_arguments(1, vector);
}

// Drops every trailing separator, so a folder made only of separators becomes empty: a HOME of "/"
// trims to "", which is why the HOME row expects "" on POSIX.
std::wstring trimmed(std::wstring text) {
    while (!text.empty() && text.back() == platform_separator) {
        text.pop_back();
    }
    return text;
}

// Replaces each placeholder of expected by what this process has: <PID>, and the
// system's own <HOME> and <CACHE> folders without trailing separators.
std::string fill_placeholders(std::string expected) {
    // Zero-filled, so if the platform call writes nothing the trimmed text is empty.
    wchar_t folder[4096] = {0};
    platform_home_directory(folder, 4096);
    std::string home = utf8_of(trimmed(folder));
    // Cleared again so a cache call that writes nothing does not leave the home text in place.
    folder[0] = 0;
    platform_cache_directory(folder, 4096);
    std::string cache = utf8_of(trimmed(folder));
    const std::pair<std::string, std::string> values[] = {
        {"<PID>", std::to_string(platform_process_id())}, {"<HOME>", home}, {"<CACHE>", cache}};
    for (const auto &value : values) {
        // Each search starts again from the front, so every occurrence is replaced: "<PID>|<PID>"
        // becomes two process ids.
        for (size_t at; (at = expected.find(value.first)) != std::string::npos;) {
            expected.replace(at, value.first.size(), value.second);
        }
    }
    return expected;
}

// capacity counts wchar_t units including the terminator; expected is the buffer's text whatever
// result is, so failing rows record the partial text left behind.
struct expansion_row {
    const char *trace;
    std::wstring spec;
    const wchar_t *program; // element 0 of the arguments; null keeps "launcher"
    size_t capacity;
    bool result;
    std::string expected; // UTF-8, placeholders as in fill_placeholders
};

// Taken from the build configuration, so rows for the build-time variables compare against
// whatever this build was configured with.
const std::string company = ONEFILE_CONFIGURED_COMPANY, product = ONEFILE_CONFIGURED_PRODUCT,
                  file_version = ONEFILE_CONFIGURED_FILE_VERSION,
                  product_version = ONEFILE_CONFIGURED_PRODUCT_VERSION;

// Each row runs with the folder variables from folder_settings in place and element 0 of the
// arguments swapped in. The test checks the return value and the text left in the buffer, even
// when expansion fails. It also checks that no unit at or past the capacity changes. Afterwards it
// restores element 0 and every variable.
TEST(PathSpec, ExpandsEachRowToItsText) {
    const std::wstring name_1023(1023, L'A'), name_1024(1024, L'A');
    // Capacity rows count the terminator: "abcd" fits in 5; in 4 it fails leaving "abc"; a
    // capacity of 1 leaves room only for the terminator, so the literal "}" fails with "".
    const std::vector<expansion_row> rows = {
        {"empty spec", L"", nullptr, 4096, true, ""},
        {"literal only", L"abc", nullptr, 4096, true, "abc"},
        {"names ignore ASCII case", L"{temp}|{Temp}|{TEMP}", nullptr, 4096, true,
         ON_TARGET("/tmp|/tmp|/tmp", "C:|C:|C:")},
        {"exactly one separator after TEMP",
         ON_TARGET(L"{TEMP}/onefile_{PID}", L"{TEMP}\\onefile_{PID}"), nullptr, 4096, true,
         ON_TARGET("/tmp/onefile_<PID>", "C:\\onefile_<PID>")},
        {"HOME loses its trailing separators", L"{HOME}", nullptr, 4096, true,
         ON_TARGET("", "<HOME>")},
        {"text after a trimmed folder", ON_TARGET(L"{home}/x", L"{home}\\x"), nullptr, 4096, true,
         ON_TARGET("/x", "<HOME>\\x")},
        {"CACHE_DIR loses its trailing separators", L"{CACHE_DIR}", nullptr, 4096, true,
         ON_TARGET("/c", "<CACHE>")},
        {"an empty TEMP trims the text before it", ON_TARGET(L"ab/{TEMP}", L"ab\\{TEMP}"), nullptr,
         5, true, "ab"},
        {"unknown name", L"ab{FOO}cd", nullptr, 4096, false, "ab"},
        {"empty name", L"x{}", nullptr, 4096, false, "x"},
        {"unclosed reference is dropped", L"abc{TEMP", nullptr, 4096, true, "abc"},
        {"a second { starts the name again", L"{A{PID}", nullptr, 4096, true, "<PID>"},
        {"a lone } is literal text", L"a}b}", nullptr, 4096, true, "a}b}"},
        {"a lone } follows the literal rule", L"}", nullptr, 1, false, ""},
        {"name of 1023 units matches nothing", L"x{" + name_1023 + L"}", nullptr, 4096, false, "x"},
        {"name of 1024 units matches nothing", L"x{" + name_1024 + L"}", nullptr, 4096, false, "x"},
        {"an unclosed long name is dropped", L"x{" + name_1024 + name_1024, nullptr, 4096, true,
         "x"},
        {"PROGRAM is argv[0] verbatim", L"{PROGRAM}", L"C:\\x\\App.EXE", 4096, true,
         "C:\\x\\App.EXE"},
        {"PROGRAM_BASE cuts .EXE", L"{PROGRAM_BASE}", L"C:\\x\\App.EXE", 4096, true, "C:\\x\\App"},
        {"program_base alike", L"{program_base}", L"C:\\x\\App.EXE", 4096, true, "C:\\x\\App"},
        {"PROGRAM_BASE without .exe", L"{PROGRAM_BASE}", L"App", 4096, true, "App"},
        {"PROGRAM_BASE of .exe is empty", L"{PROGRAM_BASE}", L".exe", 4096, true, ""},
        {"PROGRAM_BASE cuts one .exe", L"{PROGRAM_BASE}", L"a.exe.exe", 4096, true, "a.exe"},
        {"PROGRAM_BASE of a short name", L"{PROGRAM_BASE}|", L"exe", 4096, true, "exe|"},
        {"PROGRAM_DIR cuts at the last separator", L"{PROGRAM_DIR}",
         ON_TARGET(L"/x/App.exe", L"C:\\x\\App.exe"), 4096, true, ON_TARGET("/x", "C:\\x")},
        {"PROGRAM_DIR without a separator", L"{PROGRAM_DIR}", L"App.exe", 4096, true, "App.exe"},
        {"PROGRAM_DIR: the other slash is no separator", L"{PROGRAM_DIR}",
         ON_TARGET(L"C:\\x\\App.exe", L"C:/x/App.exe"), 4096, true,
         ON_TARGET("C:\\x\\App.exe", "C:/x/App.exe")},
        {"literal that fits with its terminator", L"abcd", nullptr, 5, true, "abcd"},
        {"literal one unit too long", L"abcd", nullptr, 4, false, "abc"},
        {"text goes on after a variable", L"x{PRODUCT_VERSION}y", nullptr, 4096, true,
         "x" + product_version + "y"},
        {"build-time texts", L"{COMPANY}|{PRODUCT}|{VERSION}|{FILE_VERSION}", nullptr, 4096, true,
         company + "|" + product + "|" + file_version + "|" + file_version},
    };

    install_arguments();
    int count = 0;
    // The returned array is written directly below, so each row changes element 0 in place.
    wchar_t **arguments = platform_arguments(&count);
    // Kept to put element 0 back after the rows and for rows whose program is null.
    wchar_t *own_name = arguments[0];
    std::vector<std::pair<std::wstring, std::wstring>> saved;
    for (const auto &setting : folder_settings) {
        wchar_t old[4096];
        size_t length = platform_get_environment(setting.first, old, 4096);
        // A zero length is recorded as the marker, so an absent variable and one set to an empty
        // value are both restored as unset.
        saved.push_back({setting.first, length ? old : L"\x01"});
        // A null value in folder_settings unsets the variable for the duration of the rows.
        platform_set_environment(setting.first, setting.second);
    }
    // Any unit at or after the capacity that no longer holds this value shows a write past the
    // capacity.
    const wchar_t guard = 0x2A5A;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.trace);
        // The array holds non-const pointers, so the row's literal is cast; it stays alive for the
        // whole row.
        arguments[0] = row.program ? const_cast<wchar_t *>(row.program) : own_name;
        // Units past the capacity must stay as they were.
        std::vector<wchar_t> buffer(row.capacity + 8, guard);
        // The capacity passed is the row's, not the buffer's size, so the 8 extra guard units are
        // outside what expansion may use.
        bool result = expand_path_spec(buffer.data(), row.spec.c_str(), row.capacity);
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(utf8_of(buffer.data()), fill_placeholders(row.expected));
        // ASSERT ends the test at the first changed unit rather than reporting every overwritten
        // one.
        for (size_t i = row.capacity; i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], guard) << "written past the capacity at " << i;
        }
    }
    arguments[0] = own_name;
    for (const auto &setting : saved) {
        platform_set_environment(setting.first.c_str(),
                                 setting.second == L"\x01" ? nullptr : setting.second.c_str());
    }
}

// ---- Endings, each in a child process ------------------------------------------------

// Argument: "capacity|argv0|spec"; argv0 "!" leaves element 0 null. Prints the result and text.
SCENARIO(expand) {
    // Only the first two '|' split the argument; the spec keeps any later '|'. "4|abcd|{PROGRAM}"
    // gives capacity 4, program "abcd" and spec "{PROGRAM}".
    size_t first = argument.find('|'), second = argument.find('|', first + 1);
    size_t capacity = strtoul(argument.substr(0, first).c_str(), nullptr, 10);
    std::wstring program = widen_ascii(argument.substr(first + 1, second - first - 1));
    std::wstring spec = widen_ascii(argument.substr(second + 1));
#ifdef _WIN32
    // Element 0 starts null; the "!" rows keep it that way to test a missing argv[0].
    static wchar_t *vector[] = {nullptr, nullptr};
#else
    static char *vector[] = {nullptr, nullptr};
#endif
    platform_set_arguments(1, vector);
    if (program != L"!") {
        int count = 0;
        // Points element 0 at program's own storage, which lives until the scenario returns, after
        // the expansion below.
        platform_arguments(&count)[0] = &program[0];
    }
    // Exactly the requested capacity with no spare units, value-initialized to zeros so an
    // untouched buffer prints as empty text.
    std::vector<wchar_t> buffer(capacity);
    bool result = expand_path_spec(buffer.data(), spec.c_str(), capacity);
    // The parent compares this line byte for byte; a process that aborts during expansion prints
    // nothing, which is why aborted rows expect "".
    printf("%s %s\n", result ? "true" : "false", utf8_of(buffer.data()).c_str());
    return 0;
}

// environment holds name and value pairs given to the child; out is the child's exact standard
// output.
struct ending_row {
    const char *trace;
    std::string argument;
    std::vector<std::pair<std::string, std::string>> environment;
    bool aborted;
    std::string out;
};

TEST(PathSpec, ValuesThatDoNotFitEndTheProcess) {
    // The file version and one unit less than it and its terminator need.
    std::string version_fits = std::to_string(file_version.size() + 1);
    std::string version_short = std::to_string(file_version.size());
    // A HOME of 1101 characters; the row expects expansion to fail with "a" left, not an abort.
    std::string long_home = "/" + std::string(1100, 'h');
    const std::vector<ending_row> rows = {
        {"VERSION fits exactly",
         version_fits + "|x|{VERSION}",
         {},
         false,
         "true " + file_version + "\n"},
        {"VERSION one unit short", version_short + "|x|{VERSION}", {}, true, ""},
        {"PROGRAM one unit short", "4|abcd|{PROGRAM}", {}, true, ""},
        {"PROGRAM_BASE one unit short", "4|abcd|{PROGRAM_BASE}", {}, true, ""},
        {"argv[0] missing", "4096|!|{PROGRAM}", {}, true, ""},
        {"argv[0] missing for PROGRAM_DIR", "4096|!|{PROGRAM_DIR}", {}, true, ""},
        {"PID one unit short", "2|x|{PID}", {{"QUARLO_ONEFILE_PARENT", "123"}}, true, ""},
#ifndef _WIN32
        {"a home folder the system cannot name",
         "4096|x|a{HOME}",
         {{"HOME", long_home}},
         false,
         "false a\n"},
#endif
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.trace);
        process_end result = run_scenario("expand", row.argument, row.environment);
        // Exit code and standard error are streamed only to explain a mismatch.
        EXPECT_EQ(result.aborted(), row.aborted) << "exit " << result.exit_code << result.err;
        if (!row.aborted) {
            EXPECT_EQ(result.exit_code, 0);
        }
        EXPECT_EQ(result.out, row.out);
        // Standard error must stay empty even when the child aborts.
        EXPECT_EQ(result.err, "");
    }
}

// The packer's check stands for the launcher: each name it takes expands, and a
// spec it refuses is one the launcher fails on or would silently read otherwise.
TEST(PathSpec, ThePackersCheckAgreesWithTheExpansion) {
    // Gives element 0 a value so the program-name variables have something to expand.
    install_arguments();
    std::vector<wchar_t> buffer(4096);
    // Every name in path_variables must pass the packer's check as "/{name}" and expand with 4096
    // units.
    for (const path_variable &variable : path_variables) {
        // Copied unit by unit from the wide name into a narrow string.
        std::string name(variable.name, variable.name + wcslen(variable.name));
        SCOPED_TRACE(name);
        std::string spec = "/{" + name + "}";
        EXPECT_EQ(path_spec_fault(spec.c_str(), false), "");
        std::wstring wide(spec.begin(), spec.end());
        EXPECT_TRUE(expand_path_spec(buffer.data(), wide.c_str(), buffer.size()));
    }
    // Each spec must get a non-empty fault from the check; expands records the launcher's result:
    // false for an unknown or empty name, true where an unclosed reference, a lone } or a nested {
    // is read without failing.
    const struct {
        const char *spec;
        bool expands; // what the launcher makes of it: true is a silent misreading
    } refused[] = {
        {"a{UNKNOWN}", false}, {"a{}", false}, {"a{PID", true}, {"a}b", true}, {"{a{PID}}", true}};
    for (const auto &row : refused) {
        SCOPED_TRACE(row.spec);
        EXPECT_NE(path_spec_fault(row.spec, false), "");
        // Widened unit by unit, as the specs are ASCII.
        std::wstring wide(row.spec, row.spec + strlen(row.spec));
        EXPECT_EQ(expand_path_spec(buffer.data(), wide.c_str(), buffer.size()), row.expands);
    }
}

} // namespace
