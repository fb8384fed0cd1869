// PE32+ launcher images: the data goes into a new initialized, read-only section,
// the resources into a second one that the resource directory names.
#include "packer/image/image_format.h"

#include "packer/formats/bytes.h"
#include "packer/formats/machine_names.h"
#include "packer/formats/pe_reader.h"

#include <errno.h>
#include <stdlib.h>

namespace {

enum : uint64_t {
    optional_header_minimum = 112 + 16 * 8, // PE32+, through the sixteen data directories
    // Offsets in the optional header.
    initialized_data_size = 8,
    image_base = 24,
    section_alignment = 32,
    file_alignment = 36,
    image_size = 56,
    headers_size = 60,
    checksum = 64,
    subsystem = 68,
    data_directories = 112,
    // Section characteristics.
    initialized_read_only = 0x40000040, // initialized data, readable
    relocation_dir64 = 10,
};

// The headers of a PE32+ image with all sixteen data directories and its whole
// section table.
bool read_headers(const std::string &file, pe_headers &headers) {
    byte_source bytes(file);
    return read_pe_header(bytes, headers) && headers.optional_size >= optional_header_minimum &&
           read_pe_optional_header(bytes, headers) && pe_plus(headers) &&
           read_pe_sections(bytes, headers);
}

uint64_t directory_field(const pe_headers &headers, uint64_t directory) {
    return headers.optional + data_directories + directory * 8;
}

bool recognise(const std::string &file) {
    pe_headers headers;
    return read_headers(file, headers);
}

std::string describe(const std::string &file) {
    pe_headers headers;
    read_headers(file, headers);
    uint64_t kind = get16(headers.optional_bytes, subsystem);
    return "PE32+ " + machine_name(executable_kind::pe, headers.machine) +
           (kind == 2   ? ", GUI subsystem"
            : kind == 3 ? ", console subsystem"
                        : ", subsystem " + std::to_string(kind));
}

bool file_range(const std::string &file, uint64_t address, uint64_t &offset, uint64_t &available) {
    pe_headers headers;
    if (!read_headers(file, headers)) {
        return false;
    }
    uint64_t base = get64(headers.optional_bytes, image_base);
    return address >= base && pe_rva_range(headers, file.size(), address - base, offset, available);
}

// Whether the base relocations move the 8 bytes at rva when the image is loaded
// elsewhere than its preferred base.
bool relocated(const std::string &file, const pe_headers &headers, uint64_t rva) {
    uint64_t table = 0, size = 0;
    std::string blocks;
    if (!pe_directory(headers, pe_relocation_directory, table, size) ||
        !pe_read(byte_source(file), headers, table, size, blocks)) {
        return false;
    }
    for (uint64_t block = 0; block + 8 <= blocks.size();) {
        uint64_t page = get32(blocks, block), block_size = get32(blocks, block + 4);
        if (block_size < 8 || block_size > blocks.size() - block) {
            return false;
        }
        for (uint64_t entry = block + 8; entry + 2 <= block + block_size; entry += 2) {
            uint16_t value = get16(blocks, entry);
            if (value >> 12 == relocation_dir64 && page + (value & 0xFFF) == rva) {
                return true;
            }
        }
        block += block_size;
    }
    return false;
}

bool read_pointer(const std::string &file, uint64_t field, uint64_t &address) {
    if (field + 8 > file.size()) {
        return false;
    }
    address = get64(file, field);
    return true;
}

bool write_pointer(std::string &image, uint64_t field, uint64_t address, std::string &error) {
    pe_headers headers;
    uint64_t rva = 0;
    if (!read_headers(image, headers) || !pe_offset_rva(headers, field, rva) ||
        !relocated(image, headers, rva)) {
        error = "the prebuilt launcher has no base relocation for its data descriptor";
        return false;
    }
    set_le(image, field, 8, address);
    return true;
}

void append_section_header(std::string &image, uint64_t at, const char *name, uint64_t rva,
                           uint64_t virtual_size, uint64_t raw, uint64_t raw_size) {
    std::string header(name, 8);
    append_le(header, 4, virtual_size);
    append_le(header, 4, rva);
    append_le(header, 4, raw_size);
    append_le(header, 4, raw);
    header.append(12, '\0'); // no COFF relocations or line numbers
    append_le(header, 4, initialized_read_only);
    image.replace(at, pe_section_header_size, header);
}

// A PE time stamp: 0, so that two packings match, or SOURCE_DATE_EPOCH when set.
bool time_stamp(uint32_t &stamp, std::string &error) {
    const char *epoch = getenv("SOURCE_DATE_EPOCH");
    stamp = 0;
    if (epoch == nullptr || *epoch == 0) {
        return true;
    }
    char *end = nullptr;
    errno = 0;
    unsigned long long seconds = strtoull(epoch, &end, 10);
    if (*epoch < '0' || *epoch > '9' || *end != 0 || errno != 0 || seconds > 0xFFFFFFFFull) {
        error = std::string("SOURCE_DATE_EPOCH: ") + epoch +
                " is no count of seconds that fits a PE time stamp";
        return false;
    }
    stamp = static_cast<uint32_t>(seconds);
    return true;
}

// Where the two new sections go: the data, then the resources.
struct new_sections {
    uint64_t section_align = 0, file_align = 0;
    uint64_t data_rva = 0, data_raw = 0, data_size = 0, data_raw_size = 0;
    uint64_t resource_rva = 0, resource_size = 0, resource_raw_size = 0;
    uint64_t image_end = 0; // the new image size
};

// Checks that the prebuilt image can take two sections after its last one and
// has nothing they would contradict; sets the alignments, and the RVA and file
// offset of the first new section.
bool check_room(const std::string &image, const pe_headers &headers, new_sections &layout,
                std::string &error) {
    layout.section_align = get32(headers.optional_bytes, section_alignment);
    layout.file_align = get32(headers.optional_bytes, file_alignment);
    uint64_t header_room = get32(headers.optional_bytes, headers_size);
    uint64_t new_headers =
        headers.section_table + (headers.section_count + 2) * pe_section_header_size;
    if (layout.section_align == 0 || layout.file_align == 0 || new_headers > header_room) {
        error = "the prebuilt windows launcher has no room for two more section headers";
        return false;
    }
    if (get32(image, directory_field(headers, pe_resource_directory) + 4) != 0 ||
        get32(image, directory_field(headers, pe_certificate_directory) + 4) != 0 ||
        get32(image, headers.pe + 12) != 0) {
        error = "the prebuilt windows launcher already has resources, a signature or symbols";
        return false;
    }
    // The new sections follow the last one, in the file and in memory; nothing may
    // lie after it in the file.
    uint64_t image_end = 0, file_end = header_room;
    for (const pe_section &section : headers.sections) {
        image_end = std::max(
            image_end, align_up(section.address + std::max(section.virtual_size, section.raw_size),
                                layout.section_align));
        if (section.raw_size != 0) {
            file_end = std::max(file_end, section.raw_offset + section.raw_size);
        }
    }
    if (file_end != image.size()) {
        error = "the prebuilt windows launcher has bytes after its last section";
        return false;
    }
    layout.data_rva = image_end;
    layout.data_raw = align_up(file_end, layout.file_align);
    return true;
}

// The new section headers, the image's counts and sizes, and the resource directory.
void write_headers(std::string &image, const pe_headers &headers, const new_sections &layout,
                   uint32_t stamp) {
    uint64_t section = headers.section_table + headers.section_count * pe_section_header_size;
    append_section_header(image, section, ".onefile", layout.data_rva, layout.data_size,
                          layout.data_raw, layout.data_raw_size);
    append_section_header(image, section + pe_section_header_size, ".rsrc\0\0", layout.resource_rva,
                          layout.resource_size, layout.data_raw + layout.data_raw_size,
                          layout.resource_raw_size);
    set_le(image, headers.pe + 6, 2, headers.section_count + 2);
    set_le(image, headers.pe + 8, 4, stamp);
    set_le(image, headers.optional + initialized_data_size, 4,
           get32(image, headers.optional + initialized_data_size) + layout.data_raw_size +
               layout.resource_raw_size);
    set_le(image, headers.optional + image_size, 4, layout.image_end);
    set_le(image, directory_field(headers, pe_resource_directory), 4, layout.resource_rva);
    set_le(image, directory_field(headers, pe_resource_directory) + 4, 4, layout.resource_size);
}

bool add_data(const std::string &prebuilt, uint64_t data_size,
              const std::vector<pe_resource> &resources, image_output &out, std::string &error) {
    pe_headers headers;
    new_sections layout;
    if (!read_headers(prebuilt, headers)) {
        error = "the prebuilt windows launcher is no PE32+ image";
        return false;
    }
    if (!check_room(prebuilt, headers, layout, error)) {
        return false;
    }
    layout.data_size = data_size;
    layout.data_raw_size = align_up(data_size, layout.file_align);
    layout.resource_rva = align_up(layout.data_rva + data_size, layout.section_align);
    out.tail = build_resource_section(resources, static_cast<uint32_t>(layout.resource_rva));
    layout.resource_size = out.tail.size();
    layout.resource_raw_size = align_up(layout.resource_size, layout.file_align);
    layout.image_end = align_up(layout.resource_rva + layout.resource_size, layout.section_align);
    if (layout.image_end > 0xFFFFFFFFu ||
        layout.data_raw + layout.data_raw_size + layout.resource_raw_size > 0xFFFFFFFFu) {
        error = "the launcher would pass the 4 GiB that a PE image can hold";
        return false;
    }
    uint32_t stamp = 0;
    if (!time_stamp(stamp, error)) {
        return false;
    }
    out.head = prebuilt;
    write_headers(out.head, headers, layout, stamp);
    out.head.resize(layout.data_raw, '\0');
    out.data_address = get64(headers.optional_bytes, image_base) + layout.data_rva;
    // The data's padding goes before the resources.
    out.tail.insert(0, layout.data_raw_size - data_size, '\0');
    out.tail.resize(layout.data_raw_size - data_size + layout.resource_raw_size, '\0');
    return true;
}

void sum_data(image_output &out, const char *data, size_t size) {
    out.data_sum.add(data, size);
}

void finish(image_output &out) {
    pe_headers headers;
    read_headers(out.head, headers);
    if (out.console) {
        // A console program: cmd waits for it and it gets a console of its own
        // when started from none.
        set_le(out.head, headers.optional + subsystem, 2, 3);
    }
    // A checksum the linker wrote is kept true; one it left at 0 stays 0.
    uint64_t field = headers.optional + checksum;
    if (get32(out.head, field) == 0) {
        return;
    }
    image_checksum sum;
    sum.skip_from = field;
    sum.add(out.head.data(), out.head.size());
    sum.append(out.data_sum);
    sum.add(out.tail.data(), out.tail.size());
    set_le(out.head, field, 4, sum.finish());
}

} // namespace

const image_format pe_image_format = {launcher_target::windows,
                                      recognise,
                                      describe,
                                      add_data,
                                      write_pointer,
                                      sum_data,
                                      finish,
                                      read_pointer,
                                      file_range};
