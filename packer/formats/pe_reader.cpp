/*
 * Reads a PE file's headers in order: read_pe_header finds the COFF header through the stub's
 * pointer and works out where the optional header and section table lie, read_pe_optional_header
 * and read_pe_sections fill pe_headers from those offsets, and the directory and RVA helpers then
 * use what they stored. Every read goes through byte_source, so offsets taken from the file fail
 * rather than reach past it.
 */
#include "packer/formats/pe_reader.h"

#include "packer/formats/bytes.h"

#include <algorithm>

bool read_pe_header(const byte_source &file, pe_headers &headers) {
    std::string stub, coff;
    if (!file.read(0, 64, stub) || stub.compare(0, 2, "MZ") != 0) {
        return false;
    }
    // The offset of the PE signature sits at 0x3C of the 64-byte stub.
    headers.pe = get32(stub, 0x3C);
    if (!file.read(headers.pe, pe_coff_header_size, coff) ||
        coff.compare(0, 4, std::string("PE\0\0", 4)) != 0) {
        return false;
    }
    headers.machine = get16(coff, 4);
    headers.section_count = get16(coff, 6);
    headers.optional_size = get16(coff, 20);
    headers.characteristics = get16(coff, 22);
    headers.optional = headers.pe + pe_coff_header_size;
    // The section table starts right after the optional header size the COFF header declares.
    headers.section_table = headers.optional + headers.optional_size;
    return true;
}

bool read_pe_optional_header(const byte_source &file, pe_headers &headers) {
    return headers.optional_size >= 2 &&
           file.read(headers.optional, headers.optional_size, headers.optional_bytes);
}

bool pe_plus(const pe_headers &headers) {
    return headers.optional_bytes.size() >= 2 && get16(headers.optional_bytes, 0) == pe_plus_magic;
}

bool read_pe_sections(const byte_source &file, pe_headers &headers) {
    uint64_t table = headers.section_table;
    std::string bytes;
    if (!file.read(table, headers.section_count * pe_section_header_size, bytes)) {
        return false;
    }
    headers.sections.clear();
    for (size_t at = 0; at < bytes.size(); at += pe_section_header_size) {
        headers.sections.push_back({table + at, get32(bytes, at + 8), get32(bytes, at + 12),
                                    get32(bytes, at + 16), get32(bytes, at + 20)});
    }
    return true;
}

bool pe_directory(const pe_headers &headers, uint64_t index, uint64_t &rva, uint64_t &size) {
    const std::string &optional = headers.optional_bytes;
    // In a PE32+ header the directory count is at 108 and 8-byte entries start at 112; index 5
    // needs a count above 5 and at least 160 bytes read.
    uint64_t count = optional.size() >= 112 ? get32(optional, 108) : 0;
    rva = size = 0;
    if (index >= count || 112 + index * 8 + 8 > optional.size()) {
        return false;
    }
    rva = get32(optional, 112 + index * 8);
    size = get32(optional, 116 + index * 8);
    // An empty entry returns false but leaves its values in rva and size.
    return rva != 0 && size != 0;
}

bool pe_rva_range(const pe_headers &headers, uint64_t file_size, uint64_t rva, uint64_t &offset,
                  uint64_t &available) {
    for (const pe_section &section : headers.sections) {
        uint64_t span = std::max(section.virtual_size, section.raw_size);
        if (rva < section.address || rva - section.address >= span) {
            continue;
        }
        // For a section at 0x1000 with virtual size 0x800 and 0x600 raw bytes at file offset
        // 0x400, in a 0x900-byte file, rva 0x1100 gives offset 0x500 with 0x400 bytes available,
        // and rva 0x1700 fails as it lies past the raw data.
        uint64_t inside = rva - section.address;
        if (inside >= section.raw_size || section.raw_offset > file_size ||
            inside >= file_size - section.raw_offset) {
            return false;
        }
        offset = section.raw_offset + inside;
        available = std::min(section.raw_size - inside, file_size - offset);
        return true;
    }
    return false;
}

bool pe_offset_rva(const pe_headers &headers, uint64_t offset, uint64_t &rva) {
    for (const pe_section &section : headers.sections) {
        if (offset >= section.raw_offset && offset - section.raw_offset < section.raw_size) {
            rva = section.address + (offset - section.raw_offset);
            return true;
        }
    }
    return false;
}

bool pe_read(const byte_source &file, const pe_headers &headers, uint64_t rva, uint64_t count,
             std::string &out) {
    uint64_t offset = 0, available = 0;
    return pe_rva_range(headers, file.size(), rva, offset, available) && count <= available &&
           file.read(offset, count, out);
}
