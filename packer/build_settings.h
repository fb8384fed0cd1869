// What one launcher build is made of, as the command line gave it.
#pragma once

#include <string>

enum class launcher_target { native, windows };

struct build_settings {
    launcher_target target = launcher_target::native;
    std::string output;       // the launcher file to write
    std::string company = ""; // build-time texts, also in the version resource
    std::string product = ""; // empty: the output's base name
    std::string file_version = "1.0.0.0";
    std::string product_version = "1.0.0.0";
    std::string icon; // .ico or .png; empty: the default icon
};

// Where the prebuilt launcher of a target lies: its library, entry object and libzstd.
std::string runtime_directory(launcher_target target);
// The folder with the build inputs (default icon, manifest).
std::string build_inputs_directory(void);
