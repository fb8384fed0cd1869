#include "pathspec/spec_grammar.h"

#include "pathspec/path_variables.h" // path_variables

#include <string.h>

// Whether text's first length bytes are name, without regard to ASCII case.
static bool is_named(const char *text, size_t length, const wchar_t *name) {
    size_t i = 0;
    for (; i < length && name[i] != 0; ++i) {
        char a = text[i], b = static_cast<char>(name[i]);
        if (a != b && !(a >= 'a' && a <= 'z' && a - 'a' + 'A' == b)) {
            return false;
        }
    }
    return i == length && name[i] == 0;
}

// The variable text[0..length) names, or nullptr.
static const path_variable *named_variable(const char *text, size_t length) {
    for (const path_variable &variable : path_variables) {
        if (is_named(text, length, variable.name)) {
            return &variable;
        }
    }
    return nullptr;
}

static std::string unknown_variable(const char *open, size_t length) {
    std::string fault = "an unknown variable {" + std::string(open + 1, length < 40 ? length : 40) +
                        (length < 40 ? "}" : "...}") + "; the variables are";
    const char *separator = " ";
    for (const path_variable &variable : path_variables) {
        fault += separator;
        for (const wchar_t *c = variable.name; *c != 0; ++c) {
            fault += static_cast<char>(*c);
        }
        separator = ", ";
    }
    return fault;
}

// A relative spec would be taken from whatever folder a run is started in: the
// files of one launcher would land in every folder its users stand in.
static bool is_absolute(const char *spec, bool windows) {
    if (spec[0] == '{') {
        const path_variable *first = named_variable(spec + 1, strcspn(spec + 1, "}"));
        return first != nullptr && is_absolute_variable(first->source);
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
            size_t length = static_cast<size_t>(p - open - 1);
            if (length == 0) {
                return "an empty reference \"{}\"";
            }
            if (named_variable(open + 1, length) == nullptr) {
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
    for (const char *open = strchr(spec, '{'); open != nullptr; open = strchr(open + 1, '{')) {
        const path_variable *variable = named_variable(open + 1, strcspn(open + 1, "}"));
        if (variable->source == path_variable_source::run_token) {
            return "a run-unique variable in the folder of a cache";
        }
    }
    return "";
}
