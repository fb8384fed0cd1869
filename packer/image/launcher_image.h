// A launcher is the prebuilt launcher image of its target with the payload and
// the build-time texts added as a read-only part that the loader maps, and, for
// windows, the resources (build/image_data.h describes the launcher's side).
// Nothing but the packer itself is needed to write one.
#pragma once

#include "packer/image/build_settings.h"

#include <string>

// Writes settings.output (through a temporary name): the prebuilt image found by
// prebuilt_launcher_path with payload's bytes, which are used up. False with a
// one-line reason.
bool write_launcher(std::string &payload, const build_settings &settings, std::string &error);
