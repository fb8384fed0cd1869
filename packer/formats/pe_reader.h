// PE headers read from any bytes: the COFF header behind the DOS stub, the
// optional header, the section table and the data directories, and reads at a
// relative virtual address (RVA), each checked against the file.
#pragma once

#include "packer/formats/byte_source.h"

#include <stdint.h>
#include <string>
#include <vector>

enum : uint64_t {
    pe_coff_header_size = 24, // with the signature
    pe_section_header_size = 40,
    pe_plus_magic = 0x20B,
    pe_dll = 0x2000, // a characteristic
    // Data directories.
    pe_export_directory = 0,
    pe_import_directory = 1,
    pe_resource_directory = 2,
    pe_certificate_directory = 4,
    pe_relocation_directory = 5,
    pe_delay_import_directory = 13,
};

struct pe_section {
    uint64_t header; // the file offset of its section header
    uint64_t virtual_size, address, raw_size, raw_offset;
};

struct pe_headers {
    uint64_t pe = 0; // the file offset of the signature
    uint16_t machine = 0, section_count = 0, optional_size = 0, characteristics = 0;
    uint64_t optional = 0;            // the file offset of the optional header
    uint64_t section_table = 0;       // the file offset of the first section header
    std::string optional_bytes;       // read by read_pe_optional_header
    std::vector<pe_section> sections; // read by read_pe_sections
};

// The COFF header; false unless the bytes begin with "MZ" and the stub points
// at a PE signature with a whole header after it.
bool read_pe_header(const byte_source &file, pe_headers &headers);
// The optional header; false when it is cut short or holds not even its magic.
bool read_pe_optional_header(const byte_source &file, pe_headers &headers);
// Whether the optional header read is a PE32+ one.
bool pe_plus(const pe_headers &headers);
// The section table; false when it does not lie whole in the file.
bool read_pe_sections(const byte_source &file, pe_headers &headers);
// A PE32+ optional header's data directory; false when it has no such entry or
// the entry is empty.
bool pe_directory(const pe_headers &headers, uint64_t index, uint64_t &rva, uint64_t &size);
// The file offset of rva inside a section's raw data, and how many bytes the
// file holds from there within that data.
bool pe_rva_range(const pe_headers &headers, uint64_t file_size, uint64_t rva, uint64_t &offset,
                  uint64_t &available);
// The RVA of a file offset inside a section's raw data.
bool pe_offset_rva(const pe_headers &headers, uint64_t offset, uint64_t &rva);
// count bytes at rva; false when they are not all in one section's raw data.
bool pe_read(const byte_source &file, const pe_headers &headers, uint64_t rva, uint64_t count,
             std::string &out);
