// Running the build tools.
#pragma once

#include <string>
#include <vector>

// Runs argv[0] (looked up on PATH) with the arguments, no shell in between.
// True when it ran and exited with 0; otherwise error says what happened in its
// first line, the tool's own output indented on the lines after it.
bool run_tool(const std::vector<std::string> &argv, std::string &error);
