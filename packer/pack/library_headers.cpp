#include "packer/pack/library_headers.h"

#include "packer/host.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

namespace {

// Bytes of the file at any offset, never past its end.
class file_reader {
  public:
    explicit file_reader(FILE *file) : file_(file), size_(open_file_size(file)) {}
    uint64_t size() const { return size_; }
    // count bytes at offset; false when they are not all in the file.
    bool read(uint64_t offset, uint64_t count, std::string &out) const {
        if (offset > size_ || count > size_ - offset) {
            return false;
        }
        return read_file_range(file_, offset, static_cast<size_t>(count), out);
    }

  private:
    FILE *file_;
    uint64_t size_;
};

uint64_t little_endian(const std::string &bytes, size_t at, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width && at + i < bytes.size(); ++i) {
        value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return value;
}

// The NUL-terminated text at offset of a string table; empty when it runs off.
std::string table_text(const std::string &table, uint64_t offset) {
    if (offset >= table.size()) {
        return "";
    }
    size_t end = table.find('\0', static_cast<size_t>(offset));
    if (end == std::string::npos) {
        return "";
    }
    return table.substr(static_cast<size_t>(offset), end - static_cast<size_t>(offset));
}

bool is_cplusplus_run_code(const std::string &name) {
    // The Itanium C++ ABI's form of a function run_code at namespace level.
    return name.compare(0, 11, "_Z8run_code") == 0;
}

// ---- ELF ------------------------------------------------------------------------

enum : uint32_t { elf_dynsym = 11, elf_symtab = 2, elf_dynamic = 6 };
enum : uint64_t { elf_needed = 1, elf_rpath = 15, elf_runpath = 29 };

struct elf_section {
    uint32_t type;
    uint64_t offset, size, entry_size;
    uint32_t link;
};

void split_run_path(const std::string &text, std::vector<std::string> &out) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t colon = text.find(':', start);
        std::string entry = text.substr(start, colon == std::string::npos ? colon : colon - start);
        if (!entry.empty()) {
            out.push_back(entry);
        }
        if (colon == std::string::npos) {
            break;
        }
        start = colon + 1;
    }
}

void read_elf(const file_reader &file, library_headers &headers) {
    headers.format = library_format::elf;
    std::string header;
    if (!file.read(0, 64, header)) {
        headers.damage = "its ELF header is cut short";
        return;
    }
    bool wide = header[4] == 2, little = header[5] == 1;
    uint64_t machine = little_endian(header, 18, 2);
    headers.x86_64 = wide && little && machine == 62;
    headers.machine = machine == 62    ? (wide ? "x86-64" : "x86-64 (32-bit ELF)")
                      : machine == 3   ? "32-bit x86"
                      : machine == 183 ? "ARM64"
                      : machine == 40  ? "32-bit ARM"
                                       : "machine " + std::to_string(machine);
    headers.shared_library = little_endian(header, 16, 2) == 3; // ET_DYN
    if (!wide || !little) {
        return; // the offsets below are those of 64-bit little-endian files
    }
    uint64_t table = little_endian(header, 40, 8);
    uint64_t entry_size = little_endian(header, 58, 2), count = little_endian(header, 60, 2);
    std::string raw;
    if (count == 0) {
        return;
    }
    if (entry_size < 64 || !file.read(table, entry_size * count, raw)) {
        headers.damage = "its section headers lie outside the file";
        return;
    }
    std::vector<elf_section> sections;
    for (uint64_t i = 0; i < count; ++i) {
        size_t at = static_cast<size_t>(i * entry_size);
        sections.push_back({static_cast<uint32_t>(little_endian(raw, at + 4, 4)),
                            little_endian(raw, at + 24, 8), little_endian(raw, at + 32, 8),
                            little_endian(raw, at + 56, 8),
                            static_cast<uint32_t>(little_endian(raw, at + 40, 4))});
    }
    auto contents = [&](const elf_section &section, std::string &out) {
        if (!file.read(section.offset, section.size, out)) {
            headers.damage = "a section lies outside the file";
            return false;
        }
        return true;
    };
    auto linked_strings = [&](const elf_section &section, std::string &out) {
        return section.link < sections.size() && contents(sections[section.link], out);
    };
    for (const elf_section &section : sections) {
        std::string data, strings;
        if (section.type == elf_dynamic) {
            if (!contents(section, data) || !linked_strings(section, strings)) {
                continue;
            }
            for (size_t at = 0; at + 16 <= data.size(); at += 16) {
                uint64_t tag = little_endian(data, at, 8), value = little_endian(data, at + 8, 8);
                if (tag == 0) {
                    break;
                } else if (tag == elf_needed) {
                    headers.needed.push_back(table_text(strings, value));
                } else if (tag == elf_runpath || tag == elf_rpath) {
                    headers.runpath = headers.runpath || tag == elf_runpath;
                    split_run_path(table_text(strings, value), headers.run_paths);
                }
            }
        } else if (section.type == elf_dynsym || section.type == elf_symtab) {
            if (section.entry_size < 24 || !contents(section, data) ||
                !linked_strings(section, strings)) {
                continue;
            }
            for (size_t at = 0; at + 24 <= data.size(); at += section.entry_size) {
                std::string name = table_text(strings, little_endian(data, at, 4));
                unsigned info = static_cast<unsigned char>(data[at + 4]);
                unsigned visibility = static_cast<unsigned char>(data[at + 5]) & 3;
                bool defined = little_endian(data, at + 6, 2) != 0;
                bool global = (info >> 4) == 1 || (info >> 4) == 2; // GLOBAL or WEAK
                bool seen = visibility == 0 || visibility == 3;     // DEFAULT or PROTECTED
                if (!defined) {
                    continue;
                }
                if (name == "run_code" && section.type == elf_dynsym && global && seen) {
                    headers.exports_run_code = true;
                } else if (name == "run_code" && headers.run_code_hint.empty()) {
                    headers.run_code_hint = "run_code is there but hidden: give it default "
                                            "visibility";
                } else if (is_cplusplus_run_code(name)) {
                    headers.run_code_hint = "run_code has C++ linkage: declare it extern \"C\"";
                }
            }
        }
    }
    if (headers.exports_run_code) {
        headers.run_code_hint.clear();
    }
}

// ---- PE -------------------------------------------------------------------------

struct pe_section {
    uint64_t address, virtual_size, raw_offset, raw_size;
};

class pe_image {
  public:
    pe_image(const file_reader &file, std::vector<pe_section> sections)
        : file_(file), sections_(std::move(sections)) {}
    // count bytes at a relative virtual address, from the section's file data.
    bool read(uint64_t rva, uint64_t count, std::string &out) const {
        for (const pe_section &s : sections_) {
            uint64_t span = s.virtual_size > s.raw_size ? s.virtual_size : s.raw_size;
            if (rva >= s.address && rva - s.address < span) {
                uint64_t inside = rva - s.address;
                return inside <= s.raw_size && count <= s.raw_size - inside &&
                       file_.read(s.raw_offset + inside, count, out);
            }
        }
        return false;
    }
    // The NUL-terminated text at rva, at most 512 bytes.
    std::string text(uint64_t rva) const {
        std::string out;
        for (uint64_t count = 512; count > 0; count /= 2) {
            if (read(rva, count, out)) {
                return table_text(out, 0);
            }
        }
        return "";
    }

  private:
    const file_reader &file_;
    std::vector<pe_section> sections_;
};

void read_pe(const file_reader &file, library_headers &headers) {
    headers.format = library_format::pe;
    std::string dos, coff;
    if (!file.read(0, 64, dos) || !file.read(little_endian(dos, 60, 4), 24, coff) ||
        coff.compare(0, 4, std::string("PE\0\0", 4)) != 0) {
        headers.format = library_format::none; // an MZ header alone is no PE image
        return;
    }
    uint64_t pe_at = little_endian(dos, 60, 4);
    uint64_t machine = little_endian(coff, 4, 2);
    headers.machine = machine == 0x8664   ? "x86-64"
                      : machine == 0x14c  ? "32-bit x86"
                      : machine == 0xaa64 ? "ARM64"
                                          : "machine " + std::to_string(machine);
    headers.shared_library = (little_endian(coff, 22, 2) & 0x2000) != 0;
    uint64_t section_count = little_endian(coff, 6, 2), optional_size = little_endian(coff, 20, 2);
    std::string optional;
    if (!file.read(pe_at + 24, optional_size, optional) || optional_size < 2) {
        headers.damage = "its optional header is cut short";
        return;
    }
    bool plus = little_endian(optional, 0, 2) == 0x20b;
    headers.x86_64 = plus && machine == 0x8664;
    if (!plus) {
        if (machine == 0x8664) {
            headers.machine = "x86-64 (PE32)";
        }
        return;
    }
    std::string table;
    if (!file.read(pe_at + 24 + optional_size, section_count * 40, table)) {
        headers.damage = "its section table lies outside the file";
        return;
    }
    std::vector<pe_section> sections;
    for (uint64_t i = 0; i < section_count; ++i) {
        size_t at = static_cast<size_t>(i * 40);
        sections.push_back({little_endian(table, at + 12, 4), little_endian(table, at + 8, 4),
                            little_endian(table, at + 20, 4), little_endian(table, at + 16, 4)});
    }
    pe_image image(file, sections);
    uint64_t directories = optional_size >= 112 ? little_endian(optional, 108, 4) : 0;
    auto directory = [&](uint64_t index, uint64_t &rva, uint64_t &size) {
        if (index >= directories || 112 + index * 8 + 8 > optional.size()) {
            rva = size = 0;
            return false;
        }
        rva = little_endian(optional, 112 + index * 8, 4);
        size = little_endian(optional, 116 + index * 8, 4);
        return rva != 0 && size != 0;
    };
    uint64_t rva, size;
    std::string data;
    if (directory(0, rva, size) && image.read(rva, 40, data)) { // exports
        uint64_t names = little_endian(data, 24, 4), name_table = little_endian(data, 32, 4);
        std::string rvas;
        if (image.read(name_table, names * 4, rvas)) {
            for (uint64_t i = 0; i < names; ++i) {
                std::string name = image.text(little_endian(rvas, static_cast<size_t>(i * 4), 4));
                if (name == "run_code") {
                    headers.exports_run_code = true;
                } else if (is_cplusplus_run_code(name) && headers.run_code_hint.empty()) {
                    headers.run_code_hint = "run_code has C++ linkage: declare it extern \"C\"";
                }
            }
        } else {
            headers.damage = "its export table lies outside the file";
        }
    }
    if (headers.exports_run_code) {
        headers.run_code_hint.clear();
    }
    // Imports (20-byte entries, name at 12) and delay-loaded imports (32-byte
    // entries, name at 4), each list ended by an entry of zeros.
    const struct { uint64_t index, entry_size, name_at; } lists[] = {{1, 20, 12}, {13, 32, 4}};
    for (const auto &list : lists) {
        if (!directory(list.index, rva, size)) {
            continue;
        }
        for (uint64_t at = rva; image.read(at, list.entry_size, data); at += list.entry_size) {
            uint64_t name = little_endian(data, static_cast<size_t>(list.name_at), 4);
            if (name == 0) {
                break;
            }
            headers.needed.push_back(image.text(name));
        }
    }
}

} // namespace

bool read_library_headers(const std::string &path, library_headers &headers, std::string &error) {
    headers = library_headers();
    FILE *file = open_file(path, "rb");
    if (file == nullptr) {
        error = path + ": cannot read: " + strerror(errno);
        return false;
    }
    file_reader reader(file);
    std::string magic;
    if (reader.read(0, 4, magic) && magic == "\x7f"
                                             "ELF") {
        read_elf(reader, headers);
    } else if (reader.read(0, 2, magic) && magic == "MZ") {
        read_pe(reader, headers);
    }
    fclose(file);
    return true;
}
