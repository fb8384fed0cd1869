// ELF launcher images (64-bit, little-endian): the data goes into a new read-only
// loadable segment. The prebuilt image reserves the program header for it: a
// note named "onefile" with a segment of its own, which becomes the new segment.
// A section covers the data too: strip and objcopy write out what sections
// cover and would otherwise leave the segment empty, the application gone.
#include "packer/image/image_format.h"

#include "packer/formats/bytes.h"
#include "packer/formats/elf_reader.h"
#include "packer/formats/machine_names.h"

#include <algorithm>

namespace {

enum : uint64_t {
    segment_readable = 4,
    dynamic_rela = 7,
    dynamic_rela_size = 8,
    dynamic_rela_entry = 9,
    relocation_relative = 8,
    section_program_data = 1,
    section_allocated = 2,
    section_index_reserved = 0xff00, // and above: not an index
};

const char data_section_name[] = ".onefile";

// The reserved note: name size 8, no descriptor, type 1, "onefile".
const char reserved_note[] = "\x08\0\0\0\0\0\0\0\x01\0\0\0onefile";
const size_t reserved_note_size = sizeof reserved_note;

bool read_segments(const std::string &file, elf_file_header &header,
                   std::vector<elf_segment> &segments) {
    byte_source bytes(file);
    return read_elf_header(bytes, header) && read_elf_segments(bytes, header, segments);
}

bool read_segments(const std::string &file, std::vector<elf_segment> &segments) {
    elf_file_header header;
    return read_segments(file, header, segments);
}

void write_segments(std::string &file, const std::vector<elf_segment> &segments) {
    elf_file_header header;
    read_elf_header(byte_source(file), header);
    uint64_t table = header.program_table;
    for (size_t i = 0; i < segments.size(); ++i) {
        uint64_t at = table + i * elf_program_header_size;
        const elf_segment &segment = segments[i];
        set_le(file, at, 4, segment.type);
        set_le(file, at + 4, 4, segment.flags);
        set_le(file, at + 8, 8, segment.offset);
        set_le(file, at + 16, 8, segment.address);
        set_le(file, at + 24, 8, segment.address);
        set_le(file, at + 32, 8, segment.file_size);
        set_le(file, at + 40, 8, segment.memory_size);
        set_le(file, at + 48, 8, segment.alignment);
    }
}

bool recognise(const std::string &file) {
    std::vector<elf_segment> segments;
    return read_segments(file, segments);
}

std::string describe(const std::string &file) {
    elf_file_header header;
    read_elf_header(byte_source(file), header);
    return "ELF 64-bit " + machine_name(executable_kind::elf, header.machine);
}

bool file_range(const std::string &file, uint64_t address, uint64_t &offset, uint64_t &available) {
    std::vector<elf_segment> segments;
    if (!read_segments(file, segments)) {
        return false;
    }
    for (const elf_segment &segment : segments) {
        if (segment.type == elf_segment_load && address >= segment.address &&
            address - segment.address < segment.file_size && segment.offset <= file.size() &&
            segment.file_size <= file.size() - segment.offset) {
            offset = segment.offset + (address - segment.address);
            available = segment.file_size - (address - segment.address);
            return true;
        }
    }
    return false;
}

// The file offset of a loaded address, for fields known to lie in the file.
bool address_offset(const std::string &file, uint64_t address, uint64_t &offset) {
    uint64_t available = 0;
    return file_range(file, address, offset, available);
}

// The address of a file offset inside a loadable segment.
bool offset_address(const std::vector<elf_segment> &segments, uint64_t offset, uint64_t &address) {
    for (const elf_segment &segment : segments) {
        if (segment.type == elf_segment_load && offset >= segment.offset &&
            offset - segment.offset < segment.file_size) {
            address = segment.address + (offset - segment.offset);
            return true;
        }
    }
    return false;
}

// The file offset of the relative relocation that sets the 8 bytes at address
// (its addend is the value the field gets, plus the load base), or 0 when the
// image has none.
uint64_t relocation_of(const std::string &file, uint64_t address) {
    std::vector<elf_segment> segments;
    read_segments(file, segments);
    for (const elf_segment &segment : segments) {
        std::string dynamic;
        if (segment.type != elf_segment_dynamic ||
            !byte_source(file).read(segment.offset, segment.file_size, dynamic)) {
            continue;
        }
        uint64_t table = 0, size = 0, entry = 0;
        for (const elf_dynamic_entry &tag : elf_dynamic_entries(dynamic)) {
            table = tag.tag == dynamic_rela ? tag.value : table;
            size = tag.tag == dynamic_rela_size ? tag.value : size;
            entry = tag.tag == dynamic_rela_entry ? tag.value : entry;
        }
        uint64_t start = 0;
        if (entry != 24 || !address_offset(file, table, start) || size > file.size() - start) {
            return 0;
        }
        for (uint64_t at = start; at + 24 <= start + size; at += 24) {
            if (get64(file, at) == address &&
                (get64(file, at + 8) & 0xFFFFFFFF) == relocation_relative) {
                return at;
            }
        }
    }
    return 0;
}

bool read_pointer(const std::string &file, uint64_t field, uint64_t &address) {
    elf_file_header header;
    std::vector<elf_segment> segments;
    uint64_t field_address = 0;
    if (field + 8 > file.size() || !read_segments(file, header, segments) ||
        !offset_address(segments, field, field_address)) {
        return false;
    }
    if (header.type == elf_type_executable) { // fixed addresses: the value stands in place
        address = get64(file, field);
        return true;
    }
    uint64_t relocation = relocation_of(file, field_address);
    if (relocation == 0) {
        return false;
    }
    address = get64(file, relocation + 16);
    return true;
}

bool write_pointer(std::string &image, uint64_t field, uint64_t address, std::string &error) {
    elf_file_header header;
    std::vector<elf_segment> segments;
    uint64_t field_address = 0;
    if (!read_segments(image, header, segments) ||
        !offset_address(segments, field, field_address)) {
        error = "the prebuilt native launcher's data descriptor lies outside its segments";
        return false;
    }
    if (header.type != elf_type_executable) {
        uint64_t relocation = relocation_of(image, field_address);
        if (relocation == 0) {
            error = "the prebuilt native launcher has no relative relocation for its data "
                    "descriptor";
            return false;
        }
        set_le(image, relocation + 16, 8, address);
    }
    set_le(image, field, 8, address);
    return true;
}

// The prebuilt image's section table and section names again, after the data,
// with one more section: the data, allocated, in the new segment. The copies
// left in place go unused. An image without sections keeps none.
bool describe_data_section(const std::string &prebuilt, const elf_segment &data, image_output &out,
                           std::string &error) {
    elf_file_header header;
    byte_source bytes(prebuilt);
    read_elf_header(bytes, header);
    if (header.section_count == 0) {
        return true;
    }
    std::string table, names;
    uint64_t names_entry = uint64_t(header.section_names) * elf_section_header_size;
    if (header.section_entry_size != elf_section_header_size ||
        header.section_names >= header.section_count ||
        uint64_t(header.section_count) + 1 >= section_index_reserved ||
        !bytes.read(header.section_table, header.section_count * elf_section_header_size, table) ||
        !bytes.read(get64(table, names_entry + 24), get64(table, names_entry + 32), names)) {
        error = "the prebuilt native launcher's section table is not one the packer can extend";
        return false;
    }
    uint64_t name = names.size();
    names.append(data_section_name, sizeof data_section_name);
    uint64_t names_offset = data.offset + data.file_size;
    uint64_t table_offset = align_up(names_offset + names.size(), 8);
    set_le(table, names_entry + 24, 8, names_offset);
    set_le(table, names_entry + 32, 8, names.size());
    std::string entry(elf_section_header_size, '\0');
    set_le(entry, 0, 4, name);
    set_le(entry, 4, 4, section_program_data);
    set_le(entry, 8, 8, section_allocated);
    set_le(entry, 16, 8, data.address);
    set_le(entry, 24, 8, data.offset);
    set_le(entry, 32, 8, data.file_size);
    set_le(entry, 48, 8, 8); // the texts' alignment; the data starts on a page
    out.tail = names;
    out.tail.resize(table_offset - names_offset, '\0');
    out.tail += table + entry;
    set_le(out.head, 40, 8, table_offset);
    set_le(out.head, 60, 2, header.section_count + 1);
    return true;
}

bool add_data(const std::string &prebuilt, uint64_t data_size, const std::vector<pe_resource> &,
              image_output &out, std::string &error) {
    std::vector<elf_segment> segments;
    if (!read_segments(prebuilt, segments)) {
        error = "the prebuilt native launcher is no 64-bit little-endian ELF image";
        return false;
    }
    auto reserved = std::find_if(segments.begin(), segments.end(), [&](const elf_segment &h) {
        return h.type == elf_segment_note && h.file_size == reserved_note_size &&
               h.offset <= prebuilt.size() - reserved_note_size &&
               prebuilt.compare(h.offset, reserved_note_size,
                                std::string(reserved_note, reserved_note_size)) == 0;
    });
    if (reserved == segments.end()) {
        error = "the prebuilt native launcher has no program header reserved for its data";
        return false;
    }
    segments.erase(reserved);
    uint64_t end = 0, page_size = 0x1000;
    size_t last_load = 0;
    for (size_t i = 0; i < segments.size(); ++i) {
        if (segments[i].type == elf_segment_load) {
            end = std::max(end, segments[i].address + segments[i].memory_size);
            page_size = std::max(page_size, segments[i].alignment);
            last_load = i;
        }
    }
    // The loader wants the loadable segments in address order: the new one, the
    // highest, follows the last of them. File offset and address agree modulo the
    // page size.
    elf_segment data = {elf_segment_load,
                        segment_readable,
                        align_up(prebuilt.size(), page_size),
                        align_up(end, page_size),
                        data_size,
                        data_size,
                        page_size};
    segments.insert(segments.begin() + static_cast<long>(last_load) + 1, data);
    out.head = prebuilt;
    write_segments(out.head, segments);
    out.head.resize(data.offset, '\0');
    out.data_address = data.address;
    out.tail.clear();
    return describe_data_section(prebuilt, data, out, error);
}

void sum_data(image_output &, const char *, size_t) {}

void finish(image_output &) {}

} // namespace

const image_format elf_image_format = {launcher_target::native,
                                       recognise,
                                       describe,
                                       add_data,
                                       write_pointer,
                                       sum_data,
                                       finish,
                                       read_pointer,
                                       file_range};
