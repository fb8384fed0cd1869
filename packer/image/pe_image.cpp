// PE32+ launcher images: the data goes into a new initialized, read-only section,
// the resources into a second one that the resource directory names.
#include "packer/image/image_format.h"

#include "packer/image/bytes.h"

#include <errno.h>
#include <stdlib.h>

namespace {

enum : uint64_t {
    section_header_size = 40,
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
    // Data directories.
    resource_directory = 2,
    certificate_directory = 4,
    relocation_directory = 5,
    // Section characteristics.
    initialized_read_only = 0x40000040, // initialized data, readable
    relocation_dir64 = 10,
};

// Where the parts of the headers lie, checked against the file's size.
struct pe_headers {
    uint64_t pe = 0;       // the signature
    uint64_t optional = 0; // the optional header
    uint64_t sections = 0; // the first section header
    uint64_t section_count = 0;
};

bool read_headers(const std::string &file, pe_headers &headers) {
    if (file.size() < 0x40 || file.compare(0, 2, "MZ") != 0) {
        return false;
    }
    headers.pe = get32(file, 0x3C);
    if (headers.pe > file.size() || file.size() - headers.pe < 24 + optional_header_minimum ||
        file.compare(headers.pe, 4, std::string("PE\0\0", 4)) != 0) {
        return false;
    }
    headers.optional = headers.pe + 24;
    headers.section_count = get16(file, headers.pe + 6);
    headers.sections = headers.optional + get16(file, headers.pe + 20);
    return get16(file, headers.optional) == 0x20B &&
           get16(file, headers.pe + 20) >= optional_header_minimum &&
           headers.sections + headers.section_count * section_header_size <= file.size();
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
    uint64_t machine = get16(file, headers.pe + 4);
    uint64_t kind = get16(file, headers.optional + subsystem);
    return std::string("PE32+ ") +
           (machine == 0x8664   ? "x86-64"
            : machine == 0xAA64 ? "ARM64"
                                : "machine " + std::to_string(machine)) +
           (kind == 2   ? ", GUI subsystem"
            : kind == 3 ? ", console subsystem"
                        : ", subsystem " + std::to_string(kind));
}

// The file offset of an RVA that lies in a section's raw data, and the bytes of
// raw data from there.
bool rva_range(const std::string &file, uint64_t rva, uint64_t &offset, uint64_t &available) {
    pe_headers headers;
    if (!read_headers(file, headers)) {
        return false;
    }
    for (uint64_t i = 0; i < headers.section_count; ++i) {
        uint64_t header = headers.sections + i * section_header_size;
        uint64_t address = get32(file, header + 12), raw_size = get32(file, header + 16);
        uint64_t raw = get32(file, header + 20);
        if (rva >= address && rva - address < raw_size && raw + raw_size <= file.size()) {
            offset = raw + (rva - address);
            available = raw_size - (rva - address);
            return true;
        }
    }
    return false;
}

bool file_range(const std::string &file, uint64_t address, uint64_t &offset, uint64_t &available) {
    pe_headers headers;
    if (!read_headers(file, headers)) {
        return false;
    }
    uint64_t base = get64(file, headers.optional + image_base);
    return address >= base && rva_range(file, address - base, offset, available);
}

// The RVA of a file offset inside a section's raw data.
bool offset_rva(const std::string &file, const pe_headers &headers, uint64_t offset,
                uint64_t &rva) {
    for (uint64_t i = 0; i < headers.section_count; ++i) {
        uint64_t header = headers.sections + i * section_header_size;
        uint64_t raw = get32(file, header + 20), raw_size = get32(file, header + 16);
        if (offset >= raw && offset - raw < raw_size) {
            rva = get32(file, header + 12) + (offset - raw);
            return true;
        }
    }
    return false;
}

// Whether the base relocations move the 8 bytes at rva when the image is loaded
// elsewhere than its preferred base.
bool relocated(const std::string &file, const pe_headers &headers, uint64_t rva) {
    uint64_t start = 0, available = 0;
    uint64_t directory = directory_field(headers, relocation_directory);
    uint64_t size = get32(file, directory + 4);
    if (!rva_range(file, get32(file, directory), start, available) || size > available) {
        return false;
    }
    for (uint64_t block = start; block + 8 <= start + size;) {
        uint64_t page = get32(file, block), block_size = get32(file, block + 4);
        if (block_size < 8 || block_size > start + size - block) {
            return false;
        }
        for (uint64_t entry = block + 8; entry + 2 <= block + block_size; entry += 2) {
            uint16_t value = get16(file, entry);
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
    if (!read_headers(image, headers) || !offset_rva(image, headers, field, rva) ||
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
    image.replace(at, section_header_size, header);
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

bool add_data(const std::string &prebuilt, uint64_t data_size,
              const std::vector<pe_resource> &resources, image_output &out, std::string &error) {
    pe_headers headers;
    if (!read_headers(prebuilt, headers)) {
        error = "the prebuilt windows launcher is no PE32+ image";
        return false;
    }
    out.head = prebuilt;
    std::string &image = out.head;
    uint64_t section_align = get32(image, headers.optional + section_alignment);
    uint64_t file_align = get32(image, headers.optional + file_alignment);
    uint64_t header_room = get32(image, headers.optional + headers_size);
    uint64_t new_headers = headers.sections + (headers.section_count + 2) * section_header_size;
    if (section_align == 0 || file_align == 0 || new_headers > header_room) {
        error = "the prebuilt windows launcher has no room for two more section headers";
        return false;
    }
    if (get32(image, directory_field(headers, resource_directory) + 4) != 0 ||
        get32(image, directory_field(headers, certificate_directory) + 4) != 0 ||
        get32(image, headers.pe + 12) != 0) {
        error = "the prebuilt windows launcher already has resources, a signature or symbols";
        return false;
    }
    // The new sections follow the last one, in the file and in memory; nothing may
    // lie after it in the file.
    uint64_t image_end = 0, file_end = header_room;
    for (uint64_t i = 0; i < headers.section_count; ++i) {
        uint64_t header = headers.sections + i * section_header_size;
        uint64_t virtual_size = get32(image, header + 8), rva = get32(image, header + 12);
        uint64_t raw_size = get32(image, header + 16), raw = get32(image, header + 20);
        image_end =
            std::max(image_end, align_up(rva + std::max(virtual_size, raw_size), section_align));
        if (raw_size != 0) {
            file_end = std::max(file_end, raw + raw_size);
        }
    }
    if (file_end != image.size()) {
        error = "the prebuilt windows launcher has bytes after its last section";
        return false;
    }
    uint64_t data_rva = image_end, data_raw = align_up(file_end, file_align);
    uint64_t data_raw_size = align_up(data_size, file_align);
    uint64_t resource_rva = align_up(data_rva + data_size, section_align);
    out.tail = build_resource_section(resources, static_cast<uint32_t>(resource_rva));
    uint64_t resource_size = out.tail.size();
    uint64_t resource_raw_size = align_up(resource_size, file_align);
    uint64_t end = align_up(resource_rva + resource_size, section_align);
    if (end > 0xFFFFFFFFu || data_raw + data_raw_size + resource_raw_size > 0xFFFFFFFFu) {
        error = "the launcher would pass the 4 GiB that a PE image can hold";
        return false;
    }
    uint32_t stamp = 0;
    if (!time_stamp(stamp, error)) {
        return false;
    }
    uint64_t section = headers.sections + headers.section_count * section_header_size;
    append_section_header(image, section, ".onefile", data_rva, data_size, data_raw, data_raw_size);
    append_section_header(image, section + section_header_size, ".rsrc\0\0", resource_rva,
                          resource_size, data_raw + data_raw_size, resource_raw_size);
    set_le(image, headers.pe + 6, 2, headers.section_count + 2);
    set_le(image, headers.pe + 8, 4, stamp);
    set_le(image, headers.optional + initialized_data_size, 4,
           get32(image, headers.optional + initialized_data_size) + data_raw_size +
               resource_raw_size);
    set_le(image, headers.optional + image_size, 4, end);
    set_le(image, directory_field(headers, resource_directory), 4, resource_rva);
    set_le(image, directory_field(headers, resource_directory) + 4, 4, resource_size);
    image.resize(data_raw, '\0');
    out.data_address = get64(image, headers.optional + image_base) + data_rva;
    // The data's padding goes before the resources.
    out.tail.insert(0, data_raw_size - data_size, '\0');
    out.tail.resize(data_raw_size - data_size + resource_raw_size, '\0');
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
