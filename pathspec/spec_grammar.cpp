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

static std::string unknown_variable(const char *open, size_t length) {
    std::string fault = "an unknown variable {" + std::string(open + 1, length < 40 ? length : 40) +
                        (length < 40 ? "}" : "...}") + "; the variables are";
    for (int i = 0; i < path_variable_count; ++i) {
        fault += std::string(i == 0 ? " " : ", ") + path_variable_names[i];
    }
    return fault;
}

// A relative spec would be taken from whatever folder a run is started in: the
// files of one launcher would land in every folder its users stand in.
static bool is_absolute(const char *spec, bool windows) {
    static const char *const absolute_variables[] = {"TEMP",    "HOME",         "CACHE_DIR",
                                                     "PROGRAM", "PROGRAM_BASE", "PROGRAM_DIR"};
    if (spec[0] == '{') {
        const char *close = strchr(spec, '}');
        for (const char *name : absolute_variables) {
            size_t length = strlen(name);
            if (static_cast<size_t>(close - spec - 1) == length &&
                strncasecmp(spec + 1, name, length) == 0) {
                return true;
            }
        }
        return false;
    }
    if (!windows) {
        return spec[0] == '/';
    }
    bool drive = ((spec[0] >= 'A' && spec[0] <= 'Z') || (spec[0] >= 'a' && spec[0] <= 'z')) &&
                 spec[1] == ':' && (spec[2] == '\\' || spec[2] == '/');
    return drive || (spec[0] == '\\' && spec[1] == '\\');
}

std::string path_spec_fault(const char *spec, bool windows) {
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
            if (length < sizeof name) {
                memcpy(name, open + 1, length);
            }
            if (length >= sizeof name || !is_variable(name)) {
                return unknown_variable(open, length);
            }
            open = nullptr;
        }
    }
    if (open != nullptr) {
        return "a \"{\" without its \"}\"";
    }
    if (!is_absolute(spec, windows)) {
        return std::string("a relative path, which each run would take from the folder it is "
                           "started in; begin with {TEMP}, {HOME}, {CACHE_DIR}, {PROGRAM_DIR} "
                           "or an absolute folder (") +
               (windows ? "C:\\" : "/") + ")";
    }
    return "";
}

std::string cache_folder_spec_fault(const char *spec, bool windows) {
    std::string fault = path_spec_fault(spec, windows);
    if (!fault.empty()) {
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
    return "";
}
