/*
 * Starts this test binary, or a copy of it, as a scenario child with a chosen argument list and
 * standard input, and polls for a path the child creates. start_scenario takes the environment
 * from scenario_options_for, swaps in the executable and input, then builds a Windows command line
 * or a POSIX argv before start_process.
 */
#include "tests/support/scenario_process.h"

#include "launcher/child_process.h" // build_child_command_line, for the Windows command line
#include "platform/platform.h"
#include "tests/support/scenario.h"

#include <sys/stat.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

bool wait_for_path(const std::string &path) {
    // Polls with stat every 10 ms, up to 3000 times; an entry of any kind, a directory too, ends
    // the wait.
    for (int i = 0; i < 3000; ++i) {
        struct stat info;
        if (stat(path.c_str(), &info) == 0) {
            return true;
        }
        platform_sleep_ms(10);
    }
    return false;
}

#ifdef _WIN32

std::string own_binary_path(void) {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    return self;
}

// The command line whose splitting gives back element 0 and the arguments.
static std::wstring command_line_of(const std::wstring &argument0,
                                    const std::vector<std::wstring> &arguments) {
    // An empty element is written as a pair of quotes, which the splitting keeps.
    std::wstring command = L"\"" + argument0 + L"\"";
    for (const std::wstring &element : arguments) {
        command += L" ";
        if (element.empty()) {
            command += L"\"\"";
            continue;
        }
        // The shared child_command_line buffer is emptied before each call, and what it holds
        // afterwards is appended as this element's quoted form.
        child_command_line[0] = 0;
        wchar_t *one[] = {const_cast<wchar_t *>(element.c_str())};
        build_child_command_line(1, one);
        command += child_command_line;
    }
    return command;
}

#else

static std::string narrow(const std::wstring &text) {
    // Allows four bytes per wide unit plus the terminator; the result ends at the first NUL.
    std::vector<char> bytes(text.size() * 4 + 1);
    platform_narrow_text(text.c_str(), bytes.data(), bytes.size());
    return bytes.data();
}

std::string own_binary_path(void) {
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    // A failed readlink (-1) or an empty result leaves an empty string.
    self[length > 0 ? length : 0] = 0;
    return self;
}

#endif

running_process start_scenario(const char *name, const std::string &argument,
                               const scenario_options &options) {
    process_options start = scenario_options_for(name, argument);
    start.executable = options.executable.empty() ? own_binary_path() : options.executable;
    start.input = options.input;
#ifdef _WIN32
    // Each byte of the path becomes one wide unit.
    std::wstring application(start.executable.begin(), start.executable.end());
    start.command_line = command_line_of(
        options.argument0.empty() ? application : options.argument0, options.arguments);
#else
    start.argv = {options.argument0.empty() ? start.executable : narrow(options.argument0)};
    for (const std::wstring &element : options.arguments) {
        start.argv.push_back(narrow(element));
    }
#endif
    return start_process(start);
}
