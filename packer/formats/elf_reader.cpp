/*
 * Decodes an ELF file's header, its program and section header tables and a dynamic table into
 * plain structs, every table read through byte_source so that offsets and counts taken from the
 * file cannot reach past it. read_elf_header goes first; the table readers take their offsets and
 * entry sizes from its result.
 */
#include "packer/formats/elf_reader.h"

#include "packer/formats/bytes.h"

namespace {

// Both table readers decode ELF64 layouts little-endian, so any other class or byte order is
// refused here.
bool reads_tables(const elf_file_header &header) {
    return header.wide && header.little;
}

} // namespace

bool read_elf_header(const byte_source &file, elf_file_header &header) {
    std::string bytes;
    if (!file.read(0, elf_header_size, bytes) || bytes.compare(0, 4,
                                                               "\x7f"
                                                               "ELF") != 0) {
        return false;
    }
    header.wide = bytes[4] == 2;
    header.little = bytes[5] == 1;
    header.type = get16(bytes, 16);
    header.machine = get16(bytes, 18);
    header.program_table = get64(bytes, 32);
    header.section_table = get64(bytes, 40);
    header.program_entry_size = get16(bytes, 54);
    header.program_count = get16(bytes, 56);
    header.section_entry_size = get16(bytes, 58);
    header.section_count = get16(bytes, 60);
    header.section_names = get16(bytes, 62);
    return true;
}

bool read_elf_segments(const byte_source &file, const elf_file_header &header,
                       std::vector<elf_segment> &segments) {
    std::string table;
    if (!reads_tables(header) || header.program_entry_size != elf_program_header_size ||
        !file.read(header.program_table, header.program_count * elf_program_header_size, table)) {
        return false;
    }
    // Cleared only once the table is read, so a failed call leaves segments as it was.
    segments.clear();
    for (size_t at = 0; at < table.size(); at += elf_program_header_size) {
        segments.push_back({get32(table, at), get32(table, at + 4), get64(table, at + 8),
                            get64(table, at + 16), get64(table, at + 32), get64(table, at + 40),
                            get64(table, at + 48)});
    }
    return true;
}

bool read_elf_sections(const byte_source &file, const elf_file_header &header,
                       std::vector<elf_section> &sections) {
    sections.clear();
    if (!reads_tables(header)) {
        return false;
    }
    uint64_t stride = header.section_entry_size;
    std::string table;
    // A file without section headers gives an empty list before the entry size is checked.
    if (header.section_count == 0) {
        return true;
    }
    // Entries larger than 64 bytes are stepped over by stride, while program headers must be
    // exactly 56.
    if (stride < elf_section_header_size ||
        !file.read(header.section_table, stride * header.section_count, table)) {
        return false;
    }
    for (size_t at = 0; at < table.size(); at += stride) {
        sections.push_back({get32(table, at + 4), get64(table, at + 24), get64(table, at + 32),
                            get64(table, at + 56), get32(table, at + 40)});
    }
    return true;
}

std::vector<elf_dynamic_entry> elf_dynamic_entries(const std::string &table) {
    std::vector<elf_dynamic_entry> entries;
    for (size_t at = 0; at + 16 <= table.size(); at += 16) {
        uint64_t tag = get64(table, at);
        // A zero tag ends the table; a trailing piece under 16 bytes is ignored.
        if (tag == 0) {
            break;
        }
        entries.push_back({tag, get64(table, at + 8)});
    }
    return entries;
}
