// ELF launcher images (64-bit, little-endian): the data goes into a new read-only
// loadable segment. The prebuilt image reserves the program header for it: a
// note named "onefile" with a segment of its own, which becomes the new segment.
#include "packer/image/image_format.h"

#include "packer/image/bytes.h"

#include <algorithm>

namespace {

enum : uint64_t {
    header_size = 64,
    program_header_size = 56,
    segment_load = 1,
    segment_dynamic = 2,
    segment_note = 4,
    segment_readable = 4,
    type_executable = 2, // fixed addresses: pointers hold their value in place
    dynamic_rela = 7,
    dynamic_rela_size = 8,
    dynamic_rela_entry = 9,
    relocation_relative = 8,
};

// The reserved note: name size 8, no descriptor, type 1, "onefile".
const char reserved_note[] = "\x08\0\0\0\0\0\0\0\x01\0\0\0onefile";
const size_t reserved_note_size = sizeof reserved_note;

struct program_header {
    uint32_t type, flags;
    uint64_t offset, address, file_size, memory_size, alignment;
};

bool read_program_headers(const std::string &file, std::vector<program_header> &headers) {
    if (file.size() < header_size ||
        file.compare(0, 4,
                     "\x7f"
                     "ELF") != 0 ||
        file[4] != 2 || file[5] != 1) {
        return false;
    }
    uint64_t table = get64(file, 32), count = get16(file, 56);
    if (get16(file, 54) != program_header_size || table > file.size() ||
        count > (file.size() - table) / program_header_size) {
        return false;
    }
    headers.clear();
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t at = table + i * program_header_size;
        headers.push_back({get32(file, at), get32(file, at + 4), get64(file, at + 8),
                           get64(file, at + 16), get64(file, at + 32), get64(file, at + 40),
                           get64(file, at + 48)});
    }
    return true;
}

void write_program_headers(std::string &file, const std::vector<program_header> &headers) {
    uint64_t table = get64(file, 32);
    for (size_t i = 0; i < headers.size(); ++i) {
        uint64_t at = table + i * program_header_size;
        const program_header &header = headers[i];
        set_le(file, at, 4, header.type);
        set_le(file, at + 4, 4, header.flags);
        set_le(file, at + 8, 8, header.offset);
        set_le(file, at + 16, 8, header.address);
        set_le(file, at + 24, 8, header.address);
        set_le(file, at + 32, 8, header.file_size);
        set_le(file, at + 40, 8, header.memory_size);
        set_le(file, at + 48, 8, header.alignment);
    }
}

bool recognise(const std::string &file) {
    std::vector<program_header> headers;
    return read_program_headers(file, headers);
}

std::string describe(const std::string &file) {
    uint64_t machine = get16(file, 18);
    return std::string("ELF 64-bit ") + (machine == 62    ? "x86-64"
                                         : machine == 183 ? "AArch64"
                                                          : "machine " + std::to_string(machine));
}

bool file_range(const std::string &file, uint64_t address, uint64_t &offset, uint64_t &available) {
    std::vector<program_header> headers;
    if (!read_program_headers(file, headers)) {
        return false;
    }
    for (const program_header &header : headers) {
        if (header.type == segment_load && address >= header.address &&
            address - header.address < header.file_size &&
            header.offset + header.file_size <= file.size()) {
            offset = header.offset + (address - header.address);
            available = header.file_size - (address - header.address);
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
bool offset_address(const std::vector<program_header> &headers, uint64_t offset,
                    uint64_t &address) {
    for (const program_header &header : headers) {
        if (header.type == segment_load && offset >= header.offset &&
            offset - header.offset < header.file_size) {
            address = header.address + (offset - header.offset);
            return true;
        }
    }
    return false;
}

// The file offset of the relative relocation that sets the 8 bytes at address
// (its addend is the value the field gets, plus the load base), or 0 when the
// image has none.
uint64_t relocation_of(const std::string &file, uint64_t address) {
    std::vector<program_header> headers;
    read_program_headers(file, headers);
    for (const program_header &header : headers) {
        if (header.type != segment_dynamic || header.offset > file.size() ||
            header.file_size > file.size() - header.offset) {
            continue;
        }
        uint64_t table = 0, size = 0, entry = 0;
        for (uint64_t at = header.offset; at + 16 <= header.offset + header.file_size; at += 16) {
            uint64_t tag = get64(file, at), value = get64(file, at + 8);
            table = tag == dynamic_rela ? value : table;
            size = tag == dynamic_rela_size ? value : size;
            entry = tag == dynamic_rela_entry ? value : entry;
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
    std::vector<program_header> headers;
    uint64_t field_address = 0;
    if (field + 8 > file.size() || !read_program_headers(file, headers) ||
        !offset_address(headers, field, field_address)) {
        return false;
    }
    if (get16(file, 16) == type_executable) {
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
    std::vector<program_header> headers;
    uint64_t field_address = 0;
    if (!read_program_headers(image, headers) || !offset_address(headers, field, field_address)) {
        error = "the prebuilt native launcher's data descriptor lies outside its segments";
        return false;
    }
    if (get16(image, 16) != type_executable) {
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

bool add_data(const std::string &prebuilt, uint64_t data_size, const std::vector<pe_resource> &,
              image_output &out, std::string &error) {
    std::vector<program_header> headers;
    if (!read_program_headers(prebuilt, headers)) {
        error = "the prebuilt native launcher is no 64-bit little-endian ELF image";
        return false;
    }
    auto reserved = std::find_if(headers.begin(), headers.end(), [&](const program_header &h) {
        return h.type == segment_note && h.file_size == reserved_note_size &&
               h.offset <= prebuilt.size() - reserved_note_size &&
               prebuilt.compare(h.offset, reserved_note_size,
                                std::string(reserved_note, reserved_note_size)) == 0;
    });
    if (reserved == headers.end()) {
        error = "the prebuilt native launcher has no program header reserved for its data";
        return false;
    }
    headers.erase(reserved);
    uint64_t end = 0, page_size = 0x1000;
    size_t last_load = 0;
    for (size_t i = 0; i < headers.size(); ++i) {
        if (headers[i].type == segment_load) {
            end = std::max(end, headers[i].address + headers[i].memory_size);
            page_size = std::max(page_size, headers[i].alignment);
            last_load = i;
        }
    }
    // The loader wants the loadable segments in address order: the new one, the
    // highest, follows the last of them. File offset and address agree modulo the
    // page size.
    program_header data = {segment_load,
                           segment_readable,
                           align_up(prebuilt.size(), page_size),
                           align_up(end, page_size),
                           data_size,
                           data_size,
                           page_size};
    headers.insert(headers.begin() + static_cast<long>(last_load) + 1, data);
    out.head = prebuilt;
    write_program_headers(out.head, headers);
    out.head.resize(data.offset, '\0');
    out.data_address = data.address;
    out.tail.clear();
    return true;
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
