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
    std::string description; // a windows launcher's FileDescription; empty: the product
    std::string copyright;   // its LegalCopyright; empty: "Copyright " and the company
    std::string icon;        // .ico or .png; empty: the default icon
    std::string splash;      // a PNG the windows progress window shows; empty: none
    std::string launcher;    // the prebuilt launcher image; empty: the one shipped with the packer
    bool console = false;    // a windows launcher of the console subsystem (default: GUI)
    std::string target_spec; // the target directory's path spec; empty: the built-in one
    bool cache = false;      // runs keep the unpacked files and use them again
    bool progress = true;    // a long start shows its progress (--no-progress: never)
    std::string made_by;     // the packer and its level, which --list shows
};

// The prebuilt launcher image to start from: settings.launcher when given, else
// launcher-native or launcher-windows.exe in lib/onefile beside the packer's own
// bin directory, where an installation puts them.
std::string prebuilt_launcher_path(const build_settings &settings);
