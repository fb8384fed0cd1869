// Re-running the test binary as a child process: behaviour that ends the process
// (exit code 2, abort()) is observed from outside, with its exact output.
#pragma once

#include "tests/support/process.h"

#include <string>
#include <utility>
#include <vector>

typedef int (*scenario_function)(const std::string &argument);

struct scenario_registration {
    scenario_registration(const char *name, scenario_function function);
};

// Defines a scenario: code that runs in a child process started by run_scenario.
// Its result becomes the child's exit code, if it returns at all.
#define SCENARIO(name)                                                                             \
    static int scenario_##name(const std::string &argument);                                       \
    static scenario_registration registration_##name(#name, scenario_##name);                      \
    static int scenario_##name(const std::string &argument)

// Runs the named scenario to its end in a child process of this test binary, with
// the extra environment variables given (a value of "\x01unset" deletes one) and
// this process's standard input.
process_end run_scenario(const char *name, const std::string &argument = "",
                         const std::vector<std::pair<std::string, std::string>> &environment = {});

// The options that start the named scenario: this binary, its argument and the
// variables that name them.
process_options scenario_options_for(const char *name, const std::string &argument);

// Makes the processes that this one starts from its own binary from now on (a
// launcher's child) run the named scenario with argument instead of the tests.
void pass_scenario_on(const char *name, const std::string &argument);

// Runs the scenario named by the environment, if any; called first by main().
void run_requested_scenario(void);

// A fresh empty directory for one test, below the system's temporary directory.
std::string make_scratch_directory(const char *tag);
// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);
