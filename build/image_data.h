// Where a launcher finds its payload and build-time texts: one descriptor in its
// read-only data, filled in by onefile-pack.
//
// The prebuilt launcher image carries the descriptor with empty values. The
// packer adds the data to the image as a read-only part that the system's loader
// maps (a section of a PE image, a loadable segment of an ELF one) and points the
// descriptor's fields at it. The pointer fields carry load-time relocations, so
// the loader itself moves them with the image: the launcher reads its data in
// place, computes no address and never opens its own file. The packer finds the
// descriptor in a stripped image by its marker.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum : size_t {
    image_data_marker_size = 16, // the marker and its terminator
    // Byte offsets of the fields; every pointer is 8 bytes on both targets.
    image_data_payload_field = 16,
    image_data_payload_size_field = 24,
    image_data_first_text_field = 32, // then one field per text, 8 bytes apart
    image_data_text_count = 8,
    image_data_descriptor_size = 96,
    // Launchers of an earlier packer: the same fields without the last text.
    image_data_earlier_text_count = 7,
};

// The descriptor's first bytes. Never odr-used by the launcher, so that its
// image holds the marker exactly once: in the descriptor.
constexpr char image_data_marker[image_data_marker_size] = "onefile:image:5";
constexpr char image_data_earlier_marker[image_data_marker_size] = "onefile:image:4";

// The layout the offsets above describe. The texts are NUL-terminated wide
// texts in the order company, product, file version, product version, target
// directory spec (empty: the built-in one), cache key (empty: no cache), display
// words (empty: progress shown), the packer that made the launcher and how
// ("onefile-pack 1.0.0, level 6"; the launcher never reads it).
struct image_data_descriptor {
    char marker[image_data_marker_size];
    const unsigned char *payload;
    uint64_t payload_size;
    const wchar_t *texts[image_data_text_count];
};
