#include "packer/image/pe_resources.h"

#include "packer/formats/bytes.h"
#include "packer/utf16_text.h"

#include <map>

namespace {

enum : uint32_t {
    directory_header_size = 16,
    directory_entry_size = 8,
    data_entry_size = 16,
    subdirectory_flag = 0x80000000u,
};

// Type -> id -> language -> index into the resource list.
typedef std::map<uint16_t, std::map<uint16_t, size_t>> resource_ids;
typedef std::map<uint16_t, resource_ids> resource_tree;

void append_directory_header(std::string &out, size_t entries) {
    append_le(out, 4, 0); // characteristics
    append_le(out, 4, 0); // time stamp: none, so that the same inputs give the same bytes
    append_le(out, 4, 0); // major and minor version
    append_le(out, 2, 0); // named entries
    append_le(out, 2, entries);
}

void pad_to(std::string &out, size_t alignment) {
    out.append(align_up(out.size(), alignment) - out.size(), '\0');
}

size_t directory_size(size_t entries) {
    return directory_header_size + directory_entry_size * entries;
}

// A type's directory and the id directories that follow it.
size_t type_directories_size(const resource_ids &ids) {
    size_t size = directory_size(ids.size());
    for (const auto &id : ids) {
        size += directory_size(id.second.size());
    }
    return size;
}

// The section as it is written: the directories, the data entries after every
// directory, and the resources' bytes after the data entries.
struct section_parts {
    const std::vector<pe_resource> &resources;
    uint32_t rva;
    size_t data_start;
    size_t next_entry; // the offset of the next data entry
    std::string directories, entries, data;
};

// A type's directory, then one directory per id with its languages' data entries.
void append_type_directories(const resource_ids &ids, section_parts &parts) {
    std::string &out = parts.directories;
    append_directory_header(out, ids.size());
    size_t id_directory = out.size() + directory_entry_size * ids.size();
    for (const auto &id : ids) {
        append_le(out, 4, id.first);
        append_le(out, 4, subdirectory_flag | id_directory);
        id_directory += directory_size(id.second.size());
    }
    for (const auto &id : ids) {
        append_directory_header(out, id.second.size());
        for (const auto &language : id.second) {
            const pe_resource &resource = parts.resources[language.second];
            append_le(out, 4, language.first);
            append_le(out, 4, parts.next_entry);
            parts.next_entry += data_entry_size;
            append_le(parts.entries, 4, parts.rva + parts.data_start + parts.data.size());
            append_le(parts.entries, 4, resource.data.size());
            append_le(parts.entries, 4, 0); // code page
            append_le(parts.entries, 4, 0);
            parts.data += resource.data;
            pad_to(parts.data, 8);
        }
    }
}

// One node of a version resource: its length, the length of its value, its type
// (1: text, 0: binary), its key, then the value and the children, each starting
// on a 4-byte boundary. The node's length leaves out padding after its end.
std::string version_node(const std::u16string &key, const std::string &value, uint16_t value_length,
                         uint16_t type, const std::vector<std::string> &children) {
    std::string node;
    append_le(node, 2, 0); // the length, known at the end
    append_le(node, 2, value_length);
    append_le(node, 2, type);
    for (char16_t unit : key) {
        append_le(node, 2, unit);
    }
    append_le(node, 2, 0);
    pad_to(node, 4);
    node += value;
    for (const std::string &child : children) {
        pad_to(node, 4);
        node += child;
    }
    set_le(node, 0, 2, node.size());
    return node;
}

std::string utf16_bytes(const std::u16string &text) {
    std::string bytes;
    for (char16_t unit : text) {
        append_le(bytes, 2, unit);
    }
    append_le(bytes, 2, 0);
    return bytes;
}

} // namespace

std::string build_resource_section(const std::vector<pe_resource> &resources, uint32_t rva) {
    resource_tree tree;
    for (size_t i = 0; i < resources.size(); ++i) {
        tree[resources[i].type][resources[i].id].emplace(resources[i].language, i);
    }
    if (tree.empty()) {
        return "";
    }
    // Where each part begins: the root, one directory per type, each followed by
    // its id directories, then the data entries and the data.
    size_t directories_size = directory_size(tree.size()), leaves = 0;
    for (const auto &type : tree) {
        directories_size += type_directories_size(type.second);
        for (const auto &id : type.second) {
            leaves += id.second.size();
        }
    }
    size_t data_start = align_up(directories_size + data_entry_size * leaves, 8);
    section_parts parts = {resources, rva, data_start, directories_size, {}, {}, {}};
    append_directory_header(parts.directories, tree.size());
    size_t next_directory = directory_size(tree.size());
    for (const auto &type : tree) {
        append_le(parts.directories, 4, type.first);
        append_le(parts.directories, 4, subdirectory_flag | next_directory);
        next_directory += type_directories_size(type.second);
    }
    for (const auto &type : tree) {
        append_type_directories(type.second, parts);
    }
    std::string out = parts.directories + parts.entries;
    pad_to(out, 8);
    return out + parts.data;
}

bool version_resource(const version_texts &texts, std::string &data, std::string &error) {
    std::string fixed;
    append_le(fixed, 4, 0xFEEF04BDu); // signature
    append_le(fixed, 4, 0x00010000u); // structure version 1.0
    append_le(fixed, 4, static_cast<uint32_t>(texts.file_version[0]) << 16 | texts.file_version[1]);
    append_le(fixed, 4, static_cast<uint32_t>(texts.file_version[2]) << 16 | texts.file_version[3]);
    append_le(fixed, 4,
              static_cast<uint32_t>(texts.product_version[0]) << 16 | texts.product_version[1]);
    append_le(fixed, 4,
              static_cast<uint32_t>(texts.product_version[2]) << 16 | texts.product_version[3]);
    append_le(fixed, 4, 0x3F);    // flags mask
    append_le(fixed, 4, 0);       // flags: none (no debug, pre-release, patched ... build)
    append_le(fixed, 4, 0x40004); // Windows NT, 32-bit Windows API
    append_le(fixed, 4, 1);       // an application
    append_le(fixed, 4, 0);       // no subtype
    append_le(fixed, 8, 0);       // no file date

    std::vector<std::string> strings;
    for (const auto &entry : texts.strings) {
        std::u16string key, value;
        if (!utf8_to_utf16(entry.first, key) || !utf8_to_utf16(entry.second, value)) {
            error = "the version text " + entry.first + " is not valid UTF-8";
            return false;
        }
        // The value's length counts characters, its terminator included.
        strings.push_back(
            version_node(key, utf16_bytes(value), static_cast<uint16_t>(value.size() + 1), 1, {}));
    }
    std::string table = version_node(u"000004b0", "", 0, 1, strings);
    std::string translation;
    append_le(translation, 2, 0);      // language neutral
    append_le(translation, 2, 0x04B0); // Unicode (code page 1200)
    std::string var = version_node(u"Translation", translation, 4, 0, {});
    data = version_node(u"VS_VERSION_INFO", fixed, static_cast<uint16_t>(fixed.size()), 0,
                        {version_node(u"StringFileInfo", "", 0, 1, {table}),
                         version_node(u"VarFileInfo", "", 0, 1, {var})});
    // Every node's length is 16 bits; the outermost holds all the others.
    if (data.size() > 0xFFFF) {
        error = "the version texts are too long: a version resource holds 65535 bytes";
        return false;
    }
    return true;
}

bool icon_group_resources(const std::string &ico, uint16_t group_id,
                          std::vector<pe_resource> &resources, std::string &error) {
    enum : size_t { ico_header_size = 6, ico_entry_size = 16 };
    if (ico.size() < ico_header_size || get16(ico, 0) != 0 || get16(ico, 2) != 1) {
        error = "no .ico file (its header is not an icon's)";
        return false;
    }
    size_t count = get16(ico, 4);
    if (count == 0 || count > 255 || ico.size() < ico_header_size + ico_entry_size * count) {
        error = "the .ico file lists " + std::to_string(count) + " images in a file of " +
                std::to_string(ico.size()) + " bytes";
        return false;
    }
    pe_resource group;
    group.type = pe_resource_icon_group;
    group.id = group_id;
    append_le(group.data, 2, 0);
    append_le(group.data, 2, 1);
    append_le(group.data, 2, count);
    for (size_t i = 0; i < count; ++i) {
        size_t entry = ico_header_size + ico_entry_size * i;
        uint64_t size = get32(ico, entry + 8), offset = get32(ico, entry + 12);
        if (size == 0 || offset > ico.size() || size > ico.size() - offset) {
            error = "image " + std::to_string(i + 1) + " of the .ico file lies outside it";
            return false;
        }
        pe_resource image;
        image.type = pe_resource_icon;
        image.id = static_cast<uint16_t>(i + 1);
        image.data = ico.substr(offset, size);
        resources.push_back(image);
        // The group entry: the .ico entry's first 12 bytes, then the resource id.
        group.data += ico.substr(entry, 12);
        append_le(group.data, 2, image.id);
    }
    resources.push_back(group);
    return true;
}
