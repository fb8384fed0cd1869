/*
 * Reads a built launcher's payload and build-time texts back out of its bytes.
 * read_launcher_contents first picks the executable format, then searches for each known
 * descriptor marker and tries every place it occurs with read_descriptor until one resolves inside
 * the file. read_descriptor follows the payload pointer and each text pointer through the format's
 * read_pointer and file_range, and decode_text turns each wide, zero-terminated text into UTF-8.
 * The current layout is tried before the earlier one, which carries its own count of texts.
 */
#include "packer/image/launcher_reading.h"

#include "build/image_data.h"
#include "packer/formats/bytes.h"
#include "packer/image/image_format.h"
#include "packer/utf16_text.h"

namespace {

// The text of a wide terminated string of at most available bytes at offset, as UTF-8.
bool decode_text(const std::string &file, uint64_t offset, uint64_t available, size_t unit,
                 std::string &text) {
    std::u16string units;
    // Each code is one little-endian unit of `unit` bytes. The loop stops before a unit would pass
    // available, so a text with no terminator inside the range gives false.
    for (uint64_t i = 0; i + unit <= available; i += unit) {
        uint32_t code = static_cast<uint32_t>(get_le(file, offset + i, unit));
        if (code == 0) {
            text = utf16_to_utf8(units);
            return true;
        }
        // With 4-byte units, values beyond Unicode become the replacement character.
        if (code > 0x10FFFF) {
            code = 0xFFFD;
        }
        // This splits the code into a surrogate pair. For example, 0x1F600 becomes 0xF600, which
        // gives 0xD800 + 0x3D = 0xD83D and then 0xDC00 + 0x200 = 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(code));
        }
    }
    return false;
}

// Reads the data one descriptor candidate points to; false when it does not
// point into the file.
bool read_descriptor(const std::string &file, const image_format &format, uint64_t descriptor,
                     size_t text_count, launcher_contents &contents) {
    // This checks that the last text pointer ends inside the file. read_pointer still checks each
    // field on its own.
    if (descriptor + image_data_first_text_field + 8 * text_count > file.size()) {
        return false;
    }
    uint64_t address = 0, offset = 0, available = 0;
    // The size is taken as stored, and the payload must fit in the bytes that file_range finds at
    // its address.
    uint64_t size = get64(file, descriptor + image_data_payload_size_field);
    if (!format.read_pointer(file, descriptor + image_data_payload_field, address) ||
        !format.file_range(file, address, offset, available) || size > available) {
        return false;
    }
    contents.payload = file.substr(offset, size);
    // The texts follow the descriptor's pointers in this order. An earlier layout fills only its
    // first text_count entries and leaves the others as they were.
    std::string *texts[image_data_text_count] = {&contents.company,      &contents.product,
                                                 &contents.file_version, &contents.product_version,
                                                 &contents.target_spec,  &contents.cache_key,
                                                 &contents.display,      &contents.made_by};
    for (size_t i = 0; i < text_count; ++i) {
        if (!format.read_pointer(file, descriptor + image_data_first_text_field + 8 * i, address) ||
            !format.file_range(file, address, offset, available) ||
            !decode_text(file, offset, available, wide_unit(format.target), *texts[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

bool read_launcher_contents(const std::string &file, launcher_contents &contents,
                            std::string &error) {
    const image_format *format = find_image_format(file);
    if (format == nullptr) {
        error = "neither an ELF nor a PE executable";
        return false;
    }
    // The target and format are filled before any descriptor is found, so they are set even when
    // the read fails.
    contents.target = format->target;
    contents.format = format->describe(file);
    // The image comes before the data the packer added, so the first descriptor
    // that reads well is the launcher's own, whatever its payload holds.
    const std::pair<const char *, size_t> layouts[] = {
        {image_data_marker, image_data_text_count},
        {image_data_earlier_marker, image_data_earlier_text_count}};
    for (const auto &layout : layouts) {
        std::string marker(layout.first, image_data_marker_size);
        // Every occurrence is tried, because the marker's bytes can also turn up in data that is
        // not a descriptor.
        for (size_t at = file.find(marker); at != std::string::npos;
             at = file.find(marker, at + 1)) {
            if (read_descriptor(file, *format, at, layout.second, contents)) {
                return true;
            }
        }
    }
    error = "no launcher data inside (not built by onefile-pack)";
    return false;
}
