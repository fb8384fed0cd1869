// ELF headers read from any bytes: the file header, the program and section
// header tables and a dynamic table's entries, each checked against the file.
// The tables are read for 64-bit little-endian files only, the one class the
// packer handles.
#pragma once

#include "packer/formats/byte_source.h"

#include <stdint.h>
#include <string>
#include <vector>

enum : uint64_t {
    elf_header_size = 64,
    elf_program_header_size = 56,
    elf_section_header_size = 64,
    elf_segment_load = 1,
    elf_segment_dynamic = 2,
    elf_segment_note = 4,
    elf_section_symbols = 2,
    elf_section_dynamic = 6,
    elf_section_dynamic_symbols = 11,
    elf_type_executable = 2,
    elf_type_shared = 3,
};

struct elf_file_header {
    bool wide = false;   // 64-bit
    bool little = false; // little-endian
    uint16_t type = 0, machine = 0;
    uint64_t program_table = 0, section_table = 0;
    uint16_t program_entry_size = 0, program_count = 0;
    uint16_t section_entry_size = 0, section_count = 0;
    uint16_t section_names = 0; // the index of the section that holds the sections' names
};

struct elf_segment {
    uint32_t type, flags;
    uint64_t offset, address, file_size, memory_size, alignment;
};

struct elf_section {
    uint32_t type;
    uint64_t offset, size, entry_size;
    uint32_t link; // the section that holds its names, for symbol and dynamic tables
};

struct elf_dynamic_entry {
    uint64_t tag, value;
};

// The file header; false unless the bytes begin with the ELF magic and hold a
// whole 64-byte header. Type and machine are read little-endian whatever the
// class, as they lie at the same place in both.
bool read_elf_header(const byte_source &file, elf_file_header &header);
// The program headers of a 64-bit little-endian file; false for another class,
// an entry size not the 64-bit one, or a table not whole in the file.
bool read_elf_segments(const byte_source &file, const elf_file_header &header,
                       std::vector<elf_segment> &segments);
// The section headers, likewise; an empty list when the file has none.
bool read_elf_sections(const byte_source &file, const elf_file_header &header,
                       std::vector<elf_section> &sections);
// The entries of a dynamic table's bytes, up to the one that ends it.
std::vector<elf_dynamic_entry> elf_dynamic_entries(const std::string &table);
