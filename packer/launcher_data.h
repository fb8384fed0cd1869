// The launcher's data object: the payload and the four build-time texts in
// read-only data, and an index that lets the packer find them again in a built
// launcher without running it.
//
// The launchers are stripped, so the symbols onefile_payload and friends are
// gone from the file. Instead the generated object starts with a 16-byte marker
// followed by (offset, byte length) pairs for the payload and each text, the
// offsets counted from the marker. The assembler computes them, so they hold for
// whatever the linker does with the section as a whole; and the marker lies
// before the payload, so its first valid occurrence in the file is the index even
// when the payload itself carries another launcher. The launcher never reads the
// index: it reaches its data through the symbols.
#pragma once

#include "packer/build_settings.h"

#include <stdint.h>
#include <string>

// The assembly source of the data object. payload_path is the file .incbin
// reads (only the assembler sees it: no path of it reaches the launcher).
// False with a reason when a text is no valid UTF-8.
bool launcher_data_assembly(const build_settings &settings, const std::string &payload_path,
                            uint64_t payload_size, std::string &assembly, std::string &error);

// What a built launcher carries, read from its bytes.
struct launcher_contents {
    launcher_target target = launcher_target::native;
    std::string format; // "PE32+ x86-64, GUI subsystem", "ELF 64-bit x86-64", ...
    std::string company, product, file_version, product_version; // as UTF-8
    std::string payload;
};

// Reads the executable format and the indexed data out of file (a launcher's
// whole bytes); false with a reason when it is no launcher this packer built.
bool read_launcher_contents(const std::string &file, launcher_contents &contents,
                            std::string &error);
