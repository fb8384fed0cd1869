/*
 * Writes the assembly of the launcher's data object (an index of marker and offset/length pairs,
 * the payload by .incbin, four wide texts) and reads the same data back out of a built launcher's
 * bytes. Reading first finds ELF or PE, which fixes the wchar_t width, then tries each occurrence
 * of the marker and takes the first index whose entries all lie inside the file with
 * zero-terminated texts. The index's entry order must match text_symbols and the texts arrays of
 * both directions.
 */
#include "packer/launcher_data.h"

#include "packer/text.h"

#include <string.h>

namespace {

// Its 16 characters without the terminator are what .ascii emits and what find compares.
const char index_marker[] = "onefile:index:v1";
enum : size_t {
    index_marker_size = 16,
    index_entries = 5, // the payload, then the texts in text_symbols' order
    // 16 + 5 * 16 = 96 bytes; an offset below this would point into the index itself.
    index_size = index_marker_size + index_entries * 16,
};

const char *const text_symbols[4] = {"onefile_company_text", "onefile_product_text",
                                     "onefile_file_version_text", "onefile_product_version_text"};

// A wide text in the target's wchar_t: 16-bit units on Windows, 32-bit on POSIX.
// The label .L<symbol>_end marks the terminator, so the index can give the length.
bool wide_text_data(const std::string &symbol, const std::string &text, launcher_target target,
                    std::string &assembly, std::string &error) {
    std::u16string units;
    if (!utf8_to_utf16(text, units)) {
        error = "the text for " + symbol + " is not valid UTF-8";
        return false;
    }
    bool windows = target == launcher_target::windows;
    // The alignment is a power of two: 2 bytes for Windows' 16-bit units, 4 for 32-bit ones.
    assembly += "    .globl " + symbol + "\n    .p2align " + (windows ? "1" : "2") + "\n";
    assembly += symbol + ":\n";
    std::string directive = windows ? "    .short " : "    .long ";
    if (windows) {
        for (char16_t unit : units) {
            assembly += directive + std::to_string(unit) + "\n";
        }
    } else {
        // POSIX wide text holds whole code points: surrogate pairs join into one.
        for (size_t i = 0; i < units.size(); ++i) {
            uint32_t code = units[i];
            if (code >= 0xD800 && code <= 0xDBFF && i + 1 < units.size()) {
                // For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00);
                ++i;
            }
            assembly += directive + std::to_string(code) + "\n";
        }
    }
    // The end label lies before the terminator, so the length in the index counts the text without
    // it.
    assembly += ".L" + symbol + "_end:\n";
    assembly += directive + "0\n";
    return true;
}

// Little-endian, width bytes from at; the caller keeps at + width inside bytes. Bytes 3E 00 give
// 62.
uint64_t le(const std::string &bytes, size_t at, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return value;
}

// The executable format from the file's headers.
bool detect_format(const std::string &file, launcher_contents &contents) {
    // 20 bytes reach the 2-byte machine field at offset 18; byte 4 is the class, 2 meaning 64-bit.
    if (file.size() >= 20 && file.compare(0, 4,
                                          "\x7f"
                                          "ELF") == 0) {
        contents.target = launcher_target::native;
        uint64_t machine = le(file, 18, 2);
        contents.format = std::string("ELF ") + (file[4] == 2 ? "64-bit " : "32-bit ") +
                          (machine == 62    ? "x86-64"
                           : machine == 183 ? "AArch64"
                                            : "machine " + std::to_string(machine));
        return true;
    }
    // 0x40 bytes cover offset 0x3C, which holds the position of the PE header.
    if (file.size() < 0x40 || file.compare(0, 2, "MZ") != 0) {
        return false;
    }
    uint64_t pe = le(file, 0x3C, 4);
    // The optional header starts 24 bytes after the signature and its 2-byte subsystem field sits
    // at 68 within it, hence 24 + 70.
    if (pe + 24 + 70 > file.size() || file.compare(pe, 4, std::string("PE\0\0", 4)) != 0) {
        return false;
    }
    contents.target = launcher_target::windows;
    uint64_t machine = le(file, pe + 4, 2);
    uint64_t magic = le(file, pe + 24, 2);
    uint64_t subsystem = le(file, pe + 24 + 68, 2);
    contents.format = std::string(magic == 0x20B ? "PE32+ " : "PE32 ") +
                      (machine == 0x8664   ? "x86-64"
                       : machine == 0xAA64 ? "ARM64"
                                           : "machine " + std::to_string(machine)) +
                      (subsystem == 2   ? ", GUI subsystem"
                       : subsystem == 3 ? ", console subsystem"
                                        : ", subsystem " + std::to_string(subsystem));
    return true;
}

// The text of length bytes at offset, in the target's wchar_t, as UTF-8.
std::string decode_text(const std::string &file, size_t at, size_t length, size_t unit) {
    std::u16string units;
    // Only whole units are read; read_index already refuses lengths that are no multiple of unit.
    for (size_t i = 0; i + unit <= length; i += unit) {
        uint32_t code = static_cast<uint32_t>(le(file, at + i, unit));
        // Values above the Unicode range become U+FFFD, and those from 0x10000 split into a
        // surrogate pair, undoing the joining in wide_text_data.
        if (code > 0x10FFFF) {
            code = 0xFFFD;
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(code));
        }
    }
    return utf16_to_utf8(units);
}

// Checks one index found at marker and takes the data it points to.
bool read_index(const std::string &file, size_t marker, launcher_contents &contents) {
    if (marker + index_size > file.size()) {
        return false;
    }
    size_t unit = contents.target == launcher_target::windows ? 2 : 4;
    std::string *texts[4] = {&contents.company, &contents.product, &contents.file_version,
                             &contents.product_version};
    for (size_t entry = 0; entry < index_entries; ++entry) {
        uint64_t offset = le(file, marker + index_marker_size + entry * 16, 8);
        uint64_t length = le(file, marker + index_marker_size + entry * 16 + 8, 8);
        // Offsets count from the marker, so room is what lies between the marker and the end of
        // the file.
        uint64_t room = file.size() - marker;
        // A text is followed by its terminator, which must be there and be zero.
        uint64_t needed = entry == 0 ? length : length + unit;
        // Comparing offset with room first keeps room - offset from wrapping; with room 200,
        // offset 150, length 40 and unit 4, needed 44 fits in 50.
        if (offset < index_size || offset > room || needed > room - offset) {
            return false;
        }
        size_t at = marker + offset;
        if (entry == 0) {
            contents.payload = file.substr(at, length);
        } else if (length % unit != 0 || le(file, at + length, unit) != 0) {
            return false;
        } else {
            *texts[entry - 1] = decode_text(file, at, length, unit);
        }
    }
    return true;
}

} // namespace

// Every offset and length is a difference of labels in this one section, so the assembler computes
// it and linking moves it unchanged.
bool launcher_data_assembly(const build_settings &settings, const std::string &payload_path,
                            uint64_t payload_size, std::string &assembly, std::string &error) {
    bool windows = settings.target == launcher_target::windows;
    // PE read-only data goes into .rdata, ELF into .rodata; .p2align 3 gives the index's quads
    // 8-byte alignment.
    assembly = windows ? "    .section .rdata,\"dr\"\n" : "    .section .rodata,\"a\"\n";
    assembly += "    .p2align 3\n.Lonefile_index:\n";
    assembly += std::string("    .ascii \"") + index_marker + "\"\n";
    assembly += "    .quad onefile_payload - .Lonefile_index, .Lonefile_payload_end - "
                "onefile_payload\n";
    for (const char *symbol : text_symbols) {
        assembly += std::string("    .quad ") + symbol + " - .Lonefile_index, .L" + symbol +
                    "_end - " + symbol + "\n";
    }
    assembly += "    .globl onefile_payload\n    .p2align 4\nonefile_payload:\n";
    assembly += "    .incbin \"" + payload_path + "\"\n.Lonefile_payload_end:\n";
    assembly += "    .globl onefile_payload_size\n    .p2align 3\nonefile_payload_size:\n";
    // The size is also a symbol of its own, read by the launcher, apart from the index's length.
    assembly += "    .quad " + std::to_string(payload_size) + "\n";
    const std::string *texts[4] = {&settings.company, &settings.product, &settings.file_version,
                                   &settings.product_version};
    for (size_t i = 0; i < 4; ++i) {
        if (!wide_text_data(text_symbols[i], *texts[i], settings.target, assembly, error)) {
            return false;
        }
    }
    if (!windows) {
        // Marks the ELF object as needing no executable stack, which GNU linkers would otherwise
        // assume for an object without the note.
        assembly += "    .section .note.GNU-stack,\"\",@progbits\n";
    }
    return true;
}

bool read_launcher_contents(const std::string &file, launcher_contents &contents,
                            std::string &error) {
    if (!detect_format(file, contents)) {
        error = "neither an ELF nor a PE executable";
        return false;
    }
    size_t at = 0;
    // A rejected index moves the search on by one byte, so every later occurrence is tried; a
    // failed try may leave fields set, but a success writes all of them again.
    while ((at = file.find(index_marker, at, index_marker_size)) != std::string::npos) {
        if (read_index(file, at, contents)) {
            return true;
        }
        ++at;
    }
    error = "no launcher data inside (not built by onefile-pack)";
    return false;
}
