#include "packer/pack/folder_texts.h"

#include "packer/pack/windows_names.h" // the names Windows refuses
#include "packer/utf16_text.h"

#include <stdio.h>   // snprintf
#include <string.h>  // strlen
#include <strings.h> // strncasecmp

namespace {

struct folder_text {
    const char *option;
    const char *variable; // as a spec names it
    const std::string build_settings::*text;
};

const folder_text folder_texts[] = {
    {"--company", "{COMPANY}", &build_settings::company},
    {"--product", "{PRODUCT}", &build_settings::product},
    {"--file-version", "{VERSION}", &build_settings::file_version},
    {"--file-version", "{FILE_VERSION}", &build_settings::file_version},
    {"--product-version", "{PRODUCT_VERSION}", &build_settings::product_version},
};

bool names_variable(const std::string &spec, const char *variable) {
    size_t length = strlen(variable);
    for (size_t at = 0; at + length <= spec.size(); ++at) {
        if (strncasecmp(spec.c_str() + at, variable, length) == 0) {
            return true;
        }
    }
    return false;
}

// An empty text is part of a name (a spec's "{COMPANY}_{PID}"), never one of its
// own: only the default folder, which the product names alone, must not be empty.
std::string folder_name_problem(const std::string &text, bool whole_name) {
    std::u16string name;
    if (text.empty()) {
        return whole_name ? "is empty" : "";
    }
    if (!utf8_to_utf16(text, name)) {
        return "is no valid UTF-8";
    }
    if (text.find_first_of("/\\") != std::string::npos) {
        return "has a path separator";
    }
    if (text.find('\x7f') != std::string::npos) {
        return "has a control character, which Windows does not allow in a name";
    }
    // "." and ".." end with a dot too.
    return windows_name_problem(name);
}

// The text as one line: control characters shown as \xNN.
std::string shown(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace

bool check_folder_texts(const build_settings &settings, bool target_spec_given,
                        std::string &error) {
    for (const folder_text &text : folder_texts) {
        bool default_folder =
            settings.cache && !target_spec_given && text.text == &build_settings::product;
        if (!default_folder &&
            !(target_spec_given && names_variable(settings.target_spec, text.variable))) {
            continue;
        }
        const std::string &value = settings.*text.text;
        std::string problem = folder_name_problem(value, default_folder);
        if (!problem.empty()) {
            error = std::string(text.option) + " '" + shown(value) + "': names a folder (" +
                    (default_folder ? "the cache folder" : text.variable) + ") but " + problem;
            return false;
        }
    }
    return true;
}
