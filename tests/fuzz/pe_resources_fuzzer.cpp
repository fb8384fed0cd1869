// Fuzz target: the packer's resource writer. Findings: a crash or sanitizer
// report; a resource section that an independent walk of the directory tree
// (as the Windows loader searches it) cannot read back to exactly the resources
// given, the first of any duplicate kept; a directory level out of order; an
// offset outside the section; and a version resource whose nodes do not nest.
//
// Input: four bytes of section RVA, then records of type (2 bytes), id (2),
// language (2), data length (1) and the data; a record cut short ends the list.
// The version resource takes the bytes after the RVA as its texts.
#include "packer/formats/bytes.h"
#include "packer/image/pe_resources.h"

#include <map>
#include <stdint.h>
#include <stdlib.h>
#include <string>
#include <tuple>
#include <vector>

namespace {

void require(bool condition) {
    if (!condition) {
        abort();
    }
}

typedef std::tuple<uint16_t, uint16_t, uint16_t> resource_key;

// Reads one directory at offset: its id entries, in order, each with its target.
std::vector<std::pair<uint32_t, uint32_t>> read_directory(const std::string &section,
                                                          uint32_t offset) {
    require(offset + 16 <= section.size());
    require(get16(section, offset + 12) == 0); // no named entries
    uint32_t count = get16(section, offset + 14);
    require(offset + 16 + 8ull * count <= section.size());
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t id = get32(section, offset + 16 + 8 * i);
        uint32_t target = get32(section, offset + 20 + 8 * i);
        require(entries.empty() || entries.back().first < id); // sorted, as searched
        entries.push_back({id, target});
    }
    return entries;
}

std::map<resource_key, std::string> read_back(const std::string &section, uint32_t rva) {
    std::map<resource_key, std::string> found;
    if (section.empty()) {
        return found;
    }
    for (auto type : read_directory(section, 0)) {
        require(type.second & 0x80000000u);
        for (auto id : read_directory(section, type.second & 0x7FFFFFFF)) {
            require(id.second & 0x80000000u);
            for (auto language : read_directory(section, id.second & 0x7FFFFFFF)) {
                uint32_t entry = language.second;
                require(!(entry & 0x80000000u) && entry + 16ull <= section.size());
                uint64_t data = get32(section, entry), size = get32(section, entry + 4);
                require(data >= rva && data - rva + size <= section.size());
                require((data - rva) % 8 == 0);
                found[resource_key(type.first, id.first, language.first)] =
                    section.substr(data - rva, size);
            }
        }
    }
    return found;
}

// A version node's length covers its key, its value and its children, and stays
// inside its parent. Its header: length, value length (units of 2 bytes for a
// text value, bytes otherwise), type (1: text).
void walk_version_node(const std::string &data, size_t at, size_t end) {
    require(at + 6 <= end);
    size_t length = get16(data, at);
    require(length >= 6 && at + length <= end);
    size_t key = at + 6;
    while (true) {
        require(key + 2 <= at + length);
        if (get16(data, key) == 0) {
            break;
        }
        key += 2;
    }
    size_t value_length = get16(data, at + 2) * (get16(data, at + 4) == 1 ? 2 : 1);
    size_t child = align_up(align_up(key + 2, 4) + value_length, 4);
    require(align_up(key + 2, 4) + value_length <= at + length);
    while (child < at + length) {
        walk_version_node(data, child, at + length);
        child = align_up(child + get16(data, child), 4);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    std::string input(reinterpret_cast<const char *>(bytes), size);
    if (input.size() < 4) {
        return 0;
    }
    uint32_t rva = get32(input, 0) & 0x7FFFFFF8u;
    std::vector<pe_resource> resources;
    std::map<resource_key, std::string> expected;
    size_t at = 4;
    while (at + 7 <= input.size() && at + 7 + static_cast<uint8_t>(input[at + 6]) <= input.size()) {
        pe_resource resource;
        resource.type = get16(input, at);
        resource.id = get16(input, at + 2);
        resource.language = get16(input, at + 4);
        resource.data = input.substr(at + 7, static_cast<uint8_t>(input[at + 6]));
        at += 7 + resource.data.size();
        expected.emplace(resource_key(resource.type, resource.id, resource.language),
                         resource.data);
        resources.push_back(resource);
    }
    if (uint64_t(rva) + input.size() * 64 > 0xFFFFFFFFu) {
        return 0;
    }
    std::string section = build_resource_section(resources, rva);
    require(read_back(section, rva) == expected);

    // The texts: the two halves of the bytes after the RVA, each byte a code point
    // from U+0000 to U+00FF, in UTF-8.
    std::string texts_utf8[2];
    for (size_t i = 4; i < input.size(); ++i) {
        std::string &text = texts_utf8[i < 4 + (input.size() - 4) / 2 ? 0 : 1];
        unsigned char byte = static_cast<unsigned char>(input[i]);
        if (byte < 0x80) {
            text += static_cast<char>(byte);
        } else {
            text += static_cast<char>(0xC0 | byte >> 6);
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    version_texts texts;
    texts.strings = {{"CompanyName", texts_utf8[0]}, {"ProductName", texts_utf8[1]}};
    std::string version, error;
    require(version_resource(texts, version, error));
    require(get16(version, 0) == version.size());
    walk_version_node(version, 0, version.size());
    return 0;
}
