// Running a program (a built launcher, the packer, wine) and capturing what it did.
#pragma once

#include "tests/support/scenario.h"

#include <string>
#include <vector>

struct program_run {
    std::vector<std::string> argv; // argv[0] is looked up on PATH when it has no slash
    std::vector<std::pair<std::string, std::string>> environment; // "\x01unset" deletes
    std::string directory; // the working directory; empty: this one's
    std::string argv0;     // what the program sees as argv[0]; empty: argv[0]
};

// Runs it to its end; exit_code is 128 + N for a program ended by signal N.
child_result run_program(const program_run &run);
