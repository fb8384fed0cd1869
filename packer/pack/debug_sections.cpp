#include "packer/pack/debug_sections.h"

#include "packer/formats/byte_source.h"
#include "packer/formats/bytes.h"
#include "packer/formats/elf_reader.h"
#include "packer/image/image_checksum.h"
#include "packer/formats/pe_reader.h"

#include <algorithm>
#include <stdlib.h>
#include <vector>

namespace {

bool is_debug_name(const std::string &name) {
    return name.compare(0, 7, ".debug_") == 0 || name.compare(0, 8, ".zdebug_") == 0;
}

enum : uint64_t { elf_flag_alloc = 2, elf_flag_info_link = 0x40, elf_rel = 9, elf_rela = 4 };

// ELF: the section headers rebuilt without the debug sections and appended at the
// end; every byte before the first one dropped stays where it was.
bool drop_elf_debug(const std::string &bytes, std::string &out) {
    byte_source file(bytes);
    elf_file_header header;
    std::vector<elf_section> sections;
    std::vector<elf_segment> segments;
    if (!read_elf_header(file, header) || !header.wide || !header.little ||
        !read_elf_segments(file, header, segments) || !read_elf_sections(file, header, sections) ||
        sections.empty() || header.section_entry_size != elf_section_header_size) {
        return false;
    }
    uint16_t names_index = get16(bytes, 62);
    if (names_index >= sections.size()) {
        return false;
    }
    const elf_section &names = sections[names_index];
    std::string name_table;
    if (!file.read(names.offset, names.size, name_table)) {
        return false;
    }
    // What stays in place: the file header, the program headers and every segment.
    uint64_t loaded_end =
        std::max<uint64_t>(elf_header_size, header.program_table + uint64_t(header.program_count) *
                                                                       elf_program_header_size);
    for (const elf_segment &segment : segments) {
        loaded_end = std::max(loaded_end, segment.offset + segment.file_size);
    }
    if (header.section_table < loaded_end) {
        return false;
    }
    // What each section becomes: its new index, or none.
    const uint32_t dropped = UINT32_MAX;
    std::vector<uint32_t> index(sections.size());
    std::vector<std::pair<uint64_t, uint64_t>> gaps; // offset, size
    uint32_t kept = 0;
    for (size_t i = 0; i < sections.size(); ++i) {
        std::string header_bytes = bytes.substr(header.section_table + i * 64, 64);
        bool debug = i != 0 && (get64(header_bytes, 8) & elf_flag_alloc) == 0 &&
                     is_debug_name(terminated_text(name_table, get32(header_bytes, 0)));
        index[i] = debug ? dropped : kept++;
        if (debug && sections[i].type != 8 /* SHT_NOBITS */ && sections[i].size != 0) {
            if (sections[i].offset < loaded_end) {
                return false;
            }
            gaps.push_back({sections[i].offset, sections[i].size});
        }
    }
    if (kept == sections.size()) {
        return false;
    }
    gaps.push_back({header.section_table, uint64_t(sections.size()) * 64});
    std::sort(gaps.begin(), gaps.end());
    // An offset's place once the gaps before it are gone.
    auto moved = [&gaps](uint64_t offset) {
        uint64_t shift = 0;
        for (const auto &gap : gaps) {
            if (gap.first + gap.second <= offset) {
                shift += gap.second;
            }
        }
        return offset - shift;
    };
    std::string result;
    uint64_t at = 0;
    for (const auto &gap : gaps) {
        if (gap.first < at) {
            return false; // overlapping: a layout this does not rewrite
        }
        result.append(bytes, at, gap.first - at);
        at = gap.first + gap.second;
    }
    result.append(bytes, at, std::string::npos);
    while (result.size() % 8 != 0) {
        result.push_back(0);
    }
    uint64_t table = result.size();
    for (size_t i = 0; i < sections.size(); ++i) {
        if (index[i] == dropped) {
            continue;
        }
        std::string entry = bytes.substr(header.section_table + i * 64, 64);
        uint32_t link = get32(entry, 40), info = get32(entry, 44);
        bool info_is_index = sections[i].type == elf_rel || sections[i].type == elf_rela ||
                             (get64(entry, 8) & elf_flag_info_link) != 0;
        if ((link != 0 && (link >= sections.size() || index[link] == dropped)) ||
            (info_is_index && info != 0 && (info >= sections.size() || index[info] == dropped))) {
            return false; // a kept section refers to a dropped one
        }
        set_le(entry, 24, 8, i == 0 ? 0 : moved(sections[i].offset));
        set_le(entry, 40, 4, link == 0 ? 0 : index[link]);
        if (info_is_index && info != 0) {
            set_le(entry, 44, 4, index[info]);
        }
        result += entry;
    }
    set_le(result, 40, 8, table);
    set_le(result, 60, 2, kept);
    set_le(result, 62, 2, index[names_index]);
    out.swap(result);
    return true;
}

// PE: the debug sections are the last ones and their data ends the file, with
// the COFF symbol table and its strings, where their long names are kept.
bool drop_pe_debug(const std::string &bytes, std::string &out) {
    byte_source file(bytes);
    pe_headers pe;
    if (!read_pe_header(file, pe) || !read_pe_optional_header(file, pe) || !pe_plus(pe) ||
        !read_pe_sections(file, pe)) {
        return false;
    }
    uint64_t rva = 0, size = 0;
    if (pe_directory(pe, pe_certificate_directory, rva, size)) {
        return false; // signed: its signature covers what would be dropped
    }
    uint64_t symbols = get32(bytes, pe.pe + 12), symbol_count = get32(bytes, pe.pe + 16);
    uint64_t strings = symbols + symbol_count * 18;
    std::string string_table;
    if (symbols == 0 || !file.read(strings, 4, string_table) ||
        !file.read(strings, get32(string_table, 0), string_table)) {
        return false;
    }
    size_t first_debug = pe.sections.size();
    for (size_t i = 0; i < pe.sections.size(); ++i) {
        std::string name = terminated_text(bytes.substr(pe.sections[i].header, 8) + '\0', 0);
        if (name.size() > 1 && name[0] == '/') {
            name = terminated_text(string_table, strtoul(name.c_str() + 1, nullptr, 10));
        }
        bool debug = is_debug_name(name);
        if (debug && first_debug == pe.sections.size()) {
            first_debug = i;
        } else if (!debug && first_debug != pe.sections.size()) {
            return false; // a section after them: not the layout this rewrites
        } else if (!debug && bytes[pe.sections[i].header] == '/') {
            return false; // a kept long name would lose its string table
        }
    }
    if (first_debug == pe.sections.size() || first_debug == 0) {
        return false;
    }
    uint64_t end = pe.sections[first_debug].raw_offset;
    uint64_t image_end = 0;
    for (size_t i = 0; i < pe.sections.size(); ++i) {
        const pe_section &section = pe.sections[i];
        if (i < first_debug) {
            if (section.raw_size != 0 && section.raw_offset + section.raw_size > end) {
                return false;
            }
            image_end = std::max(image_end, section.address +
                                                std::max(section.virtual_size, section.raw_size));
        } else if (section.raw_size != 0 && section.raw_offset < end) {
            return false;
        }
    }
    // Nothing that the loader or a tool reads through the data directories may lie
    // in what goes.
    for (uint64_t entry = 0; entry < 16; ++entry) {
        if (pe_directory(pe, entry, rva, size) && rva + size > pe.sections[first_debug].address) {
            return false;
        }
    }
    if (symbols < end) {
        return false;
    }
    // The headers, which are rewritten, must lie before what goes.
    if (pe.optional_size < 72 || pe.optional + 72 > end ||
        pe.section_table + pe.sections.size() * pe_section_header_size > end) {
        return false;
    }
    std::string result = bytes.substr(0, end);
    for (size_t i = first_debug; i < pe.sections.size(); ++i) {
        std::fill_n(&result[pe.sections[i].header], pe_section_header_size, '\0');
    }
    uint64_t optional = pe.optional;
    uint32_t section_alignment = get32(bytes, optional + 32);
    set_le(result, pe.pe + 6, 2, first_debug);
    set_le(result, pe.pe + 12, 4, 0); // no symbol table
    set_le(result, pe.pe + 16, 4, 0);
    set_le(result, optional + 56, 4, align_up(image_end, section_alignment)); // SizeOfImage
    image_checksum checksum;
    checksum.skip_from = optional + 64;
    checksum.add(result.data(), result.size());
    set_le(result, optional + 64, 4, checksum.finish());
    out.swap(result);
    return true;
}

} // namespace

bool drop_debug_sections(const std::string &bytes, std::string &out) {
    if (bytes.compare(0, 4,
                      "\x7f"
                      "ELF") == 0) {
        return drop_elf_debug(bytes, out);
    }
    return drop_pe_debug(bytes, out);
}
