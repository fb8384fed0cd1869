// The resources of a Windows image, written without a resource compiler: the
// resource directory tree, a version resource and an icon group.
#pragma once

#include <stdint.h>
#include <string>
#include <utility>
#include <vector>

enum : uint16_t {
    pe_resource_bitmap = 2,
    pe_resource_icon = 3,
    pe_resource_icon_group = 14,
    pe_resource_version = 16,
    pe_resource_manifest = 24,
};

// One resource, named by numbers only (the launcher's resources need no names).
struct pe_resource {
    uint16_t type = 0;
    uint16_t id = 0;
    uint16_t language = 0;
    std::string data;
};

// The bytes of a resource section mapped at rva: the three directory levels
// (type, id, language; each sorted by number, as the loader's search expects),
// the data entries, then each resource's data, 8-byte aligned. Empty when there
// are no resources. Two resources with the same type, id and language keep only
// the first.
std::string build_resource_section(const std::vector<pe_resource> &resources, uint32_t rva);

// A version resource: the fixed part (file and product version, a plain
// application for Windows NT) and one language-neutral Unicode string table
// "000004b0" holding strings (key, value; UTF-8), in the given order, with the
// translation entry that names that table. False when a text is no valid UTF-8
// or the texts are too long for the format's 16-bit lengths.
struct version_texts {
    uint16_t file_version[4] = {1, 0, 0, 0};
    uint16_t product_version[4] = {1, 0, 0, 0};
    std::vector<std::pair<std::string, std::string>> strings;
};
bool version_resource(const version_texts &texts, std::string &data, std::string &error);

// The icon images of an .ico file as icon resources numbered from 1, and the
// icon group (id group_id) that lists them. False with a reason when the file is
// no well-formed .ico.
bool icon_group_resources(const std::string &ico, uint16_t group_id,
                          std::vector<pe_resource> &resources, std::string &error);
