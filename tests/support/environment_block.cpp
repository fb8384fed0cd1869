/*
 * Builds a child's environment by copying this process's environ into a name-sorted map and
 * applying the changes, with the unset marker erasing a name. It then flattens the map into
 * "NAME=value" strings and a null-terminated vector of pointers into them.
 */
#include "tests/support/environment_block.h"

#ifndef _WIN32 // the Windows tests hand the environment over through their own

#include <map>
#include <string.h>

extern char **environ;

environment_block::environment_block(
    const std::vector<std::pair<std::string, std::string>> &changes) {
    std::map<std::string, std::string> variables;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const char *equals = strchr(*entry, '=');
        if (equals != nullptr) {
            // Splits at the first '=', so a value may itself hold '='; a name seen twice keeps its
            // later value.
            variables[std::string(*entry, static_cast<size_t>(equals - *entry))] = equals + 1;
        }
    }
    for (const auto &change : changes) {
        if (change.second == "\x01unset") {
            variables.erase(change.first);
        } else {
            variables[change.first] = change.second;
        }
    }
    for (const auto &entry : variables) {
        texts.push_back(entry.first + "=" + entry.second);
    }
    // Pointers are taken only after texts is complete, because growing texts afterwards could move
    // the strings they point into.
    for (std::string &text : texts) {
        pointers.push_back(&text[0]);
    }
    pointers.push_back(nullptr);
}

#endif
