// A launcher is the prebuilt launcher image of its target with the payload and
// the build-time texts added as a read-only part that the loader maps, and, for
// windows, the resources (build/image_data.h describes the launcher's side).
// Nothing but the packer itself is needed to write one.
#pragma once

#include "packer/build_settings.h"

#include <string>

// Writes settings.output (through a temporary name): the prebuilt image found by
// prebuilt_launcher_path with payload's bytes, which are used up. False with a
// one-line reason.
bool write_launcher(std::string &payload, const build_settings &settings, std::string &error);

// What a built launcher carries, read from its bytes.
struct launcher_contents {
    launcher_target target = launcher_target::native;
    std::string format; // "PE32+ x86-64, GUI subsystem", "ELF 64-bit x86-64", ...
    std::string company, product, file_version, product_version; // as UTF-8
    std::string target_spec;                                     // empty: the built-in one
    std::string cache_key;                                       // empty: no cache
    std::string payload;
};

// Reads the executable format and the launcher's data out of file (a launcher's
// whole bytes); false with a reason when it is no launcher this packer built.
bool read_launcher_contents(const std::string &file, launcher_contents &contents,
                            std::string &error);
