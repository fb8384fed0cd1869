#include "pathspec/spec_grammar.h"

#include <string.h>
#include <strings.h> // strcasecmp

// The names expand_path_spec knows; its test expands each one.
const char *const path_variable_names[] = {
    "TEMP",         "PROGRAM",         "PROGRAM_BASE", "PROGRAM_DIR", "PID",
    "HOME",         "CACHE_DIR",       "COMPANY",      "PRODUCT",     "VERSION",
    "FILE_VERSION", "PRODUCT_VERSION", "RANDOM",       "TIME_US",     "TIME",
};
const int path_variable_count = sizeof path_variable_names / sizeof path_variable_names[0];

static bool is_variable(const char *name) {
    for (int i = 0; i < path_variable_count; ++i) {
        if (strcasecmp(name, path_variable_names[i]) == 0) {
            return true;
        }
    }
    return false;
}

const char *path_spec_fault(const char *spec) {
    if (*spec == 0) {
        return "the spec is empty";
    }
    // The launcher would drop a reference that another "{" interrupts and take a
    // stray "}" as text: both are slips in a spec, so neither is accepted here.
    const char *open = nullptr;
    for (const char *p = spec; *p != 0; ++p) {
        if (*p == '{') {
            if (open != nullptr) {
                return "a \"{\" inside a reference";
            }
            open = p;
        } else if (*p == '}') {
            if (open == nullptr) {
                return "a \"}\" without its \"{\"";
            }
            char name[64] = {0};
            size_t length = static_cast<size_t>(p - open - 1);
            if (length == 0) {
                return "an empty reference \"{}\"";
            }
            if (length >= sizeof name) {
                return "an unknown variable";
            }
            memcpy(name, open + 1, length);
            if (!is_variable(name)) {
                return "an unknown variable";
            }
            open = nullptr;
        }
    }
    return open != nullptr ? "a \"{\" without its \"}\"" : nullptr;
}

const char *cache_folder_spec_fault(const char *spec) {
    if (const char *fault = path_spec_fault(spec)) {
        return fault;
    }
    // Every run would name a folder of its own and never find the files of the last.
    static const char *const run_tokens[] = {"PID", "RANDOM", "TIME_US", "TIME"};
    for (const char *open = strchr(spec, '{'); open != nullptr; open = strchr(open + 1, '{')) {
        const char *close = strchr(open, '}');
        for (const char *token : run_tokens) {
            size_t length = strlen(token);
            if (static_cast<size_t>(close - open - 1) == length &&
                strncasecmp(open + 1, token, length) == 0) {
                return "a run-unique variable in the folder of a cache";
            }
        }
    }
    return nullptr;
}
