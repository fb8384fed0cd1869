// An environment for a child process started with posix_spawn: this process's
// own, with changes.
#pragma once

#include <string>
#include <utility>
#include <vector>

class environment_block {
  public:
    // Each change sets a variable; the value "\x01unset" deletes it.
    explicit environment_block(const std::vector<std::pair<std::string, std::string>> &changes);
    // The NULL-terminated vector of "NAME=value" texts, valid while this block lives.
    char **envp() { return pointers.data(); }

  private:
    std::vector<std::string> texts;
    std::vector<char *> pointers;
};
