// A launcher is the prebuilt launcher image of its target with the payload and
// the build-time texts added as a read-only part that the loader maps, and, for
// windows, the resources (build/image_data.h describes the launcher's side).
// Nothing but the packer itself is needed to write one.
#pragma once

#include "packer/image/build_settings.h"
#include "packer/image/image_format.h"
#include "packer/image/payload_digest.h"
#include "packer/whole_files.h"

#include <stdint.h>
#include <string>
#include <vector>

// A launcher written as its payload comes: the payload's bytes go straight into
// the output file, in one pass and never held whole; the head, whose fields depend
// on the payload's size, replaces its placeholder at the end.
struct launcher_writer {
    build_settings settings;
    std::string prebuilt_path, prebuilt;
    const image_format *format = nullptr;
    uint64_t descriptor = 0;
    std::vector<pe_resource> resources;
    std::vector<std::string> texts; // the build-time texts but the cache key, as wchar_t
    image_output out;
    size_t head_size = 0;
    atomic_file file;
    sha256 digest; // of the payload, for --cache
    uint64_t payload_size = 0;
};

// Checks the prebuilt image found by prebuilt_launcher_path and the texts, and opens
// settings.output (through a temporary name) with room for the head. False with a
// one-line reason.
bool begin_launcher(launcher_writer &writer, const build_settings &settings, std::string &error);
// The payload's next bytes; false when they cannot be written (finish_launcher,
// then, or abandon_launcher).
bool add_launcher_payload(launcher_writer &writer, const char *data, size_t size);
// The texts and the rest of the image after the payload, then the head; the
// launcher then takes its name. False with a one-line reason, and nothing is left.
bool finish_launcher(launcher_writer &writer, std::string &error);
void abandon_launcher(launcher_writer &writer);

// The same for a payload at hand.
bool write_launcher(const std::string &payload, const build_settings &settings, std::string &error);
