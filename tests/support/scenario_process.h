// Starting a scenario as a process that the test acts on while it runs: with a
// chosen argument list, standard input and executable, so that it can be sent a
// signal or watched through the files it writes. finish_process collects it.
#pragma once

#include "tests/support/process.h"

#include <string>
#include <vector>

struct scenario_options {
    std::wstring argument0;              // element 0 as given; empty: the executable's path
    std::vector<std::wstring> arguments; // the elements after element 0
    std::string executable;              // a copy of the test binary; empty: this binary
    std::string input;                   // the bytes on standard input
};

// Starts the named scenario with its argument; the test binary's own command-line
// splitting gives it exactly options.arguments after element 0.
running_process start_scenario(const char *name, const std::string &argument,
                               const scenario_options &options);

// True once path exists; false after about 30 s, so that a broken test fails
// instead of hanging.
bool wait_for_path(const std::string &path);

// The path of this test binary.
std::string own_binary_path(void);
