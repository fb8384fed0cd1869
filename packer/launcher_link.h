// Linking a launcher: the payload and the build-time texts go into the read-only
// data of one generated object, linked with the target's prebuilt launcher.
#pragma once

#include "packer/build_settings.h"

#include <string>

// Writes settings.output (through a temporary name, so that a failure leaves no
// partial file). False with a one-line reason when anything fails.
bool link_launcher(const std::string &payload, const build_settings &settings, std::string &error);
