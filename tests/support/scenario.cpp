/*
 * Lets the test binary rerun itself as a named scenario. scenario_registration fills a table,
 * pass_scenario_on or scenario_options_for put the name and argument into an environment, and
 * run_requested_scenario looks the name up in the child, runs the function and exits with its
 * result. File helpers and scratch directories serve the process runners.
 */
#include "tests/support/scenario.h"

#include "tests/support/scenario_process.h" // own_binary_path

#include <map>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

static const char scenario_variable[] = "ONEFILE_TEST_SCENARIO";
static const char argument_variable[] = "ONEFILE_TEST_ARGUMENT";

// A function-local table is built on first use, so registrations made by static objects in other
// files find it ready whatever their initialization order.
static std::map<std::string, scenario_function> &scenarios() {
    static std::map<std::string, scenario_function> table;
    return table;
}

scenario_registration::scenario_registration(const char *name, scenario_function function) {
    scenarios()[name] = function;
}

void run_requested_scenario(void) {
    const char *name = getenv(scenario_variable);
    // Unset or empty means an ordinary run, and the call returns.
    if (name == nullptr || *name == 0) {
        return;
    }
    auto found = scenarios().find(name);
    if (found == scenarios().end()) {
        fprintf(stderr, "no scenario %s\n", name);
        exit(100);
    }
    const char *argument = getenv(argument_variable);
    std::string text = argument != nullptr ? argument : "";
    // The scenario runs in a clean state: nothing inherited names it again.
#ifdef _WIN32
    _putenv_s(scenario_variable, "");
#else
    unsetenv(scenario_variable);
#endif
    // The process ends here with the scenario's code; control never goes back to the caller.
    int code = found->second(text);
    fflush(stdout);
    fflush(stderr);
    exit(code);
}

void pass_scenario_on(const char *name, const std::string &argument) {
#ifdef _WIN32
    // Set in this process's own environment, so processes started afterwards inherit them.
    _putenv_s(scenario_variable, name);
    _putenv_s(argument_variable, argument.c_str());
#else
    setenv(scenario_variable, name, 1);
    setenv(argument_variable, argument.c_str(), 1);
#endif
}

std::string read_file(const std::string &path) {
    std::string bytes;
    FILE *file = fopen(path.c_str(), "rb");
    // A missing or unreadable file reads as empty, just like an empty file.
    if (file == nullptr) {
        return bytes;
    }
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.append(chunk, got);
    }
    fclose(file);
    return bytes;
}

void write_file(const std::string &path, const std::string &bytes) {
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        abort();
    }
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
}

#ifdef _WIN32

std::string make_scratch_directory(const char *tag) {
    static unsigned serial;
    char base[MAX_PATH];
    GetTempPathA(sizeof base, base);
    char path[MAX_PATH * 2];
    // The process id together with a per-process serial keeps names from repeating within a run
    // and between concurrent test processes.
    snprintf(path, sizeof path, "%sonefile_test_%s_%lu_%u", base, tag, GetCurrentProcessId(),
             serial++);
    CreateDirectoryA(path, nullptr);
    return path;
}

#else

std::string make_scratch_directory(const char *tag) {
    const char *base = getenv("TMPDIR");
    // TMPDIR counts only when it is an absolute path; otherwise /tmp is used.
    std::string pattern =
        std::string(base && *base == '/' ? base : "/tmp") + "/onefile_test_" + tag + "_XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (mkdtemp(buffer.data()) == nullptr) {
        abort();
    }
    return buffer.data();
}

#endif

process_options scenario_options_for(const char *name, const std::string &argument) {
    process_options options = {{own_binary_path()}};
    options.environment = {{scenario_variable, name}, {argument_variable, argument}};
    return options;
}

process_end run_scenario(const char *name, const std::string &argument,
                         const std::vector<std::pair<std::string, std::string>> &environment) {
    process_options options = scenario_options_for(name, argument);
    // The caller's pairs come after the scenario's own two.
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    return run_process(options);
}
