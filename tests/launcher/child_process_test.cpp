// The child process: the quoting of its command line, and a real re-run of this
// test binary as the child, which reports what it was given.
#include "common/wide_text.h"
#include "launcher/child_process.h"
#include "launcher/executable_path.h"
#include "launcher/fail_run.h"
#include "platform/platform.h"
#include "tests/support/scenario.h"
#include "tests/support/scenario_process.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#ifdef _WIN32
#include <direct.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

std::string hex(const wchar_t *text) {
    std::string out;
    char unit[32];
    for (const wchar_t *c = text; *c != 0; ++c) {
        snprintf(unit, sizeof unit, "%lx.", static_cast<unsigned long>(*c));
        out += unit;
    }
    return out;
}

std::wstring widen(const std::string &ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

std::string current_directory() {
    char buffer[4096];
#ifdef _WIN32
    return _getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
#else
    return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
#endif
}

void change_directory(const std::string &path) {
#ifdef _WIN32
    _chdir(path.c_str());
#else
    if (chdir(path.c_str()) != 0) {
        abort();
    }
#endif
}

// The values of the lines of text that begin with prefix and a blank, in order.
std::vector<std::string> values(const std::string &text, const std::string &prefix) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, prefix.size() + 1, prefix + " ") == 0) {
            found.push_back(line.substr(prefix.size() + 1));
        }
    }
    return found;
}

std::vector<std::string> hexes(const std::vector<std::wstring> &elements) {
    std::vector<std::string> out;
    for (const auto &element : elements) {
        out.push_back(hex(element.c_str()));
    }
    return out;
}

std::wstring built(const std::vector<std::wstring> &elements) {
    std::vector<wchar_t *> pointers;
    for (const auto &element : elements) {
        pointers.push_back(const_cast<wchar_t *>(element.c_str()));
    }
    child_command_line[0] = 0;
    build_child_command_line(static_cast<int>(pointers.size()), pointers.data());
    return child_command_line;
}

#ifdef _WIN32
// The C runtime's own split of the command line, the vector that the child
// instance hands to run_code; this binary's narrow main() does not make it.
extern "C" int __cdecl __wgetmainargs(int *count, wchar_t ***elements, wchar_t ***environment,
                                      int expand, int *new_mode);
#endif

// The C runtime's wide argument vector of this process.
std::vector<std::wstring> runtime_arguments() {
    int count = 0;
#ifdef _WIN32
    wchar_t **elements = nullptr, **environment = nullptr;
    int new_mode = 0;
    __wgetmainargs(&count, &elements, &environment, 0, &new_mode);
#else
    wchar_t **elements = platform_arguments(&count);
#endif
    return std::vector<std::wstring>(elements, elements + count);
}

} // namespace

// The re-started binary as the child instance: reports its arguments, directory,
// environment, standard input and signal dispositions, and ends with the code
// its argument names.
SCENARIO(child_reports) {
    int count = 0;
    wchar_t **elements = platform_command_line_arguments(&count);
    for (int i = 0; i < count; ++i) {
        printf("child arg %s\n", hex(elements[i]).c_str());
    }
    for (const auto &element : runtime_arguments()) {
        printf("child runtime arg %s\n", hex(element.c_str()).c_str());
    }
    printf("child cwd %s\n", current_directory().c_str());
    wchar_t mark[256];
    platform_get_environment(L"ONEFILE_TEST_MARK", mark, 256);
    printf("child mark %s\n", hex(mark).c_str());
    char line[256] = "";
    if (fgets(line, sizeof line, stdin) == nullptr) {
        line[0] = 0;
    }
    line[strcspn(line, "\r\n")] = 0;
    printf("child stdin %s\n", line);
#ifndef _WIN32
    struct sigaction hangup;
    sigaction(SIGHUP, nullptr, &hangup);
    printf("child hangup %s\n", hangup.sa_handler == SIG_IGN ? "ignored" : "default");
#endif
    fprintf(stderr, "child err\n");
    return static_cast<int>(static_cast<uint32_t>(strtoul(argument.c_str(), nullptr, 10)));
}

// The parent instance's part: reports its own arguments and directory, then starts
// child_reports, which is to end with the code given as argument.
SCENARIO(launching_parent) {
    std::string directory = make_scratch_directory("cwd");
    change_directory(directory);
    int count = 0;
    wchar_t **elements = platform_command_line_arguments(&count);
    for (int i = 0; i < count; ++i) {
        printf("parent arg %s\n", hex(elements[i]).c_str());
    }
    printf("parent cwd %s\n", current_directory().c_str());
    fflush(stdout);
    platform_set_environment(L"ONEFILE_TEST_MARK", L"m\u00e4rk \u4e2d");
    pass_scenario_to_children("child_reports", argument);
    uint32_t code = 0;
    end_run_on_failure(launch_child(L"", &code));
    printf("parent code %lu\n", static_cast<unsigned long>(code));
    change_directory("..");
    platform_remove_tree(widen(directory).c_str());
    return static_cast<int>(code);
}

// A parent whose executable is gone when it starts the child: a copy of this
// binary, named by the argument, moved away (Windows) or deleted (POSIX).
SCENARIO(moving_parent) {
    get_executable_path(reported_form); // as the launcher keeps it from its start
#ifdef _WIN32
    if (!MoveFileA(argument.c_str(), (argument + ".moved").c_str())) {
        return 60;
    }
#else
    if (unlink(argument.c_str()) != 0) {
        return 60;
    }
#endif
    pass_scenario_to_children("child_reports", argument);
    uint32_t code = 0;
    end_run_on_failure(launch_child(L"", &code));
    return 50;
}

TEST(ChildCommandLine, QuotesOnlyWhereTheSplittingNeedsIt) {
    const struct {
        const char *trace;
        std::vector<std::wstring> elements;
        std::wstring expected;
    } cases[] = {
        {"plain words and a plain module path",
         {L"C:\\Tools\\app.exe", L"hello"},
         L"C:\\Tools\\app.exe hello"},
        {"a blank", {L"p", L"a b"}, L"p \"a b\""},
        {"an empty element is quoted", {L"p", L"", L"x"}, L"p \"\" x"},
        {"an empty last element is quoted", {L"p", L""}, L"p \"\""},
        {"a trailing backslash without blanks stays", {L"p", L"C:\\path\\"}, L"p C:\\path\\"},
        {"a trailing backslash inside quotes is doubled",
         {L"p", L"C:\\dir with space\\"},
         L"p \"C:\\dir with space\\\\\""},
        {"backslash before a quote", {L"p", L"a\\\"b"}, L"p \"a\\\\\\\"b\""},
        {"backslashes before an ordinary character stay", {L"p", L"x\\\\y z"}, L"p \"x\\\\y z\""},
        {"a lone quote", {L"p", L"\""}, L"p \"\\\"\""},
        {"a tab", {L"p", L"a\tb"}, L"p \"a\tb\""},
        {"a line feed", {L"p", L"a\nb"}, L"p \"a\nb\""},
        {"a vertical tab", {L"p", L"a\vb"}, L"p \"a\vb\""},
        {"a module path with blanks",
         {L"C:\\Program Files\\App\\app.exe", L"one", L"two words"},
         L"\"C:\\Program Files\\App\\app.exe\" one \"two words\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.trace);
        EXPECT_EQ(built(c.elements), c.expected);
    }
}

TEST(ChildCommandLine, FillsTheBufferToItsLastCharacter) {
    std::wstring line =
        built({std::wstring(100, L'p'), std::wstring(long_text_capacity - 102, L'a')});
    EXPECT_EQ(line.size(), long_text_capacity - 1);
}

TEST(ChildCommandLine, RandomElementsComeBackFromTheSystemSplitting) {
#ifndef _WIN32
    GTEST_SKIP() << "POSIX hands the argument vector itself to the child: nothing is split";
#else
    std::mt19937 random(20261213);
    const wchar_t alphabet[] = L"ab \t\\\"\n\v\u00e9";
    const size_t letters = wcslen(alphabet);
    for (int round = 0; round < 2000; ++round) {
        std::vector<std::wstring> elements = {L"C:\\Program Files\\App\\app.exe"};
        size_t count = 1 + random() % 6;
        for (size_t i = 0; i < count; ++i) {
            std::wstring element;
            size_t length = random() % 12;
            for (size_t j = 0; j < length; ++j) {
                element += alphabet[random() % letters];
            }
            elements.push_back(element);
        }
        std::wstring line = built(elements);
        int split_count = 0;
        wchar_t **split = CommandLineToArgvW(line.c_str(), &split_count);
        ASSERT_NE(split, nullptr);
        std::vector<std::wstring> back(split, split + split_count);
        LocalFree(split);
        ASSERT_EQ(hexes(back), hexes(elements)) << "round " << round;
    }
#endif
}

TEST(ChildProcess, GetsTheArgumentsStandardHandlesEnvironmentAndDirectory) {
    const std::vector<std::wstring> arguments = {
        L"one",      L"two words", L"a\\\"b", L"C:\\dir with space\\",
        L"x\\\\y z", L"t\tl\nv\v", L"",       L"\u00e9t\u00e9 \u4e2d",
        L"last\\"};
    scenario_options options;
    options.arguments = arguments;
    options.input = "hello stdin\n";
    process_end end = finish_process(start_scenario("launching_parent", "7", options));
    EXPECT_EQ(end.exit_code, 7);
    EXPECT_EQ(end.signal, 0);

    std::vector<std::wstring> parent_expected = {widen(own_binary_path())};
    parent_expected.insert(parent_expected.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(values(end.out, "parent arg"), hexes(parent_expected));
    // Element 0 becomes the full module path; the rest, the empty one included, stay.
    std::vector<std::wstring> child_expected = {get_executable_path(reported_form)};
    child_expected.insert(child_expected.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(values(end.out, "child arg"), hexes(child_expected));
    EXPECT_EQ(values(end.out, "child runtime arg"), hexes(child_expected));

    std::vector<std::string> parent_cwd = values(end.out, "parent cwd");
    ASSERT_EQ(parent_cwd.size(), 1u);
    EXPECT_NE(parent_cwd[0], current_directory());
    EXPECT_EQ(values(end.out, "child cwd"), parent_cwd);
    EXPECT_EQ(values(end.out, "child mark"), std::vector<std::string>{hex(L"m\u00e4rk \u4e2d")});
    EXPECT_EQ(values(end.out, "child stdin"), std::vector<std::string>{"hello stdin"});
    EXPECT_EQ(end.err, "child err\n");
    EXPECT_EQ(values(end.out, "parent code"), std::vector<std::string>{"7"});
}

TEST(ChildProcess, RandomElementsReachARealChildUnchanged) {
    std::mt19937 random(4099);
    const wchar_t alphabet[] = L"ab \t\\\"\u00e9";
    std::vector<std::wstring> arguments;
    for (int i = 0; i < 40; ++i) {
        std::wstring element;
        size_t length = 1 + random() % 10;
        for (size_t j = 0; j < length; ++j) {
            element += alphabet[random() % wcslen(alphabet)];
        }
        arguments.push_back(element);
    }
    scenario_options options;
    options.arguments = arguments;
    process_end end = finish_process(start_scenario("launching_parent", "0", options));
    std::vector<std::wstring> expected = {get_executable_path(reported_form)};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(values(end.out, "child arg"), hexes(expected));
    EXPECT_EQ(values(end.out, "child runtime arg"), hexes(expected));
}

TEST(ChildProcess, ExitCodePassesThroughUnchanged) {
    std::vector<uint32_t> codes = {0, 7, 255};
#ifdef _WIN32
    codes.push_back(0xFFFFFFFFu); // -1
    codes.push_back(0x80000000u);
#endif
    for (uint32_t code : codes) {
        SCOPED_TRACE(code);
        process_end end =
            finish_process(start_scenario("launching_parent", std::to_string(code), {}));
        EXPECT_EQ(static_cast<uint32_t>(end.exit_code), code);
        EXPECT_EQ(values(end.out, "parent code"), std::vector<std::string>{std::to_string(code)});
    }
}

TEST(ChildProcess, CommandLinePastTheLimitAbortsOnWindowsOnly) {
    // The parent is started as "x", so its own command line is short enough; the
    // child's element 0, the full module path, makes it one character too long.
    size_t module_part = built({get_executable_path(reported_form)}).size();
    std::wstring long_element(long_text_capacity - 1 - module_part, L'a');
    scenario_options options;
    options.argument0 = L"x";
    options.arguments = {long_element};
    process_end end = finish_process(start_scenario("launching_parent", "0", options));
    EXPECT_EQ(values(end.out, "parent cwd").size(), 1u); // the parent did run
#ifdef _WIN32
    EXPECT_EQ(end.exit_code, 3); // the C runtime's abort()
    EXPECT_TRUE(values(end.out, "child arg").empty());
    EXPECT_TRUE(values(end.out, "parent code").empty());
    // The aborted parent could not remove the empty directory it worked in.
    for (const std::string &directory : values(end.out, "parent cwd")) {
        _rmdir(directory.c_str());
    }
#else
    // The limit is Windows' own: the POSIX vector passes as it is.
    EXPECT_EQ(end.signal, 0);
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_EQ(values(end.out, "child arg"),
              hexes({get_executable_path(reported_form), long_element}));
#endif
}

// Windows cannot start a file that was moved away; POSIX starts the running image
// itself, so a file removed or replaced meanwhile changes nothing.
TEST(ChildProcess, AParentWhoseFileIsGoneStartsItsChildOnPosixOnly) {
    std::string directory = make_scratch_directory("moved");
#ifdef _WIN32
    std::string copy = directory + "\\copy.exe";
#else
    std::string copy = directory + "/copy";
#endif
    write_file(copy, read_file(own_binary_path()));
#ifndef _WIN32
    chmod(copy.c_str(), 0700);
#endif
    scenario_options options;
    options.executable = copy;
    process_end end = finish_process(start_scenario("moving_parent", copy, options));
#ifdef _WIN32
    EXPECT_EQ(end.exit_code, 2);
    const std::string prefix = "Error, couldn't launch child ([Error 2] ";
    EXPECT_EQ(end.err.compare(0, prefix.size(), prefix), 0) << end.err;
    EXPECT_EQ(end.err.find('\n'), end.err.size() - 1) << end.err;
    EXPECT_EQ(end.err.substr(end.err.size() - 2), ")\n");
    EXPECT_TRUE(values(end.out, "child arg").empty());
#else
    EXPECT_EQ(end.exit_code, 50) << end.err;
    EXPECT_EQ(end.err, "child err\n");
    // Element 0 is the path the parent was started from.
    EXPECT_EQ(values(end.out, "child arg"), hexes({widen(copy)}));
#endif
    remove((copy + ".moved").c_str());
    remove(copy.c_str());
    remove(directory.c_str());
}
