// A built launcher read back from its bytes, without running it: the executable
// format, the build-time texts and the payload the packer put in.
#pragma once

#include "packer/image/build_settings.h" // launcher_target

#include <string>

// What a built launcher carries, read from its bytes.
struct launcher_contents {
    launcher_target target = launcher_target::native;
    std::string format; // "PE32+ x86-64, GUI subsystem", "ELF 64-bit x86-64", ...
    std::string company, product, file_version, product_version; // as UTF-8
    std::string target_spec;                                     // empty: the built-in one
    std::string cache_key;                                       // empty: no cache
    std::string display;                                         // "no-progress" or empty
    std::string made_by; // "onefile-pack 1.0.0, level 6"; empty from an earlier packer
    std::string payload;
};

// Reads the executable format and the launcher's data out of file (a launcher's
// whole bytes); false with a reason when it is no launcher this packer built.
bool read_launcher_contents(const std::string &file, launcher_contents &contents,
                            std::string &error);
