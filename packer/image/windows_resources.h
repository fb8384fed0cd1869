// The resources of a Windows launcher: the icon group, the version resource and
// the application manifest.
#pragma once

#include "packer/image/build_settings.h"
#include "packer/image/pe_resources.h"

#include <stdint.h>
#include <string>
#include <vector>

// The icon sizes of the group, in pixels.
extern const int icon_sizes[7];

// An .ico of seven 32-bit PNG images made from one PNG of at least 256 pixels,
// scaled by the image library; or the .ico given, byte for byte.
bool make_icon_file(const std::string &input, std::string &ico, std::string &error);

// "a", "a.b", "a.b.c" or "a.b.c.d", each a whole number up to 65535, as the four
// numbers of a binary version (missing ones 0); false for any other text.
bool version_numbers(const std::string &text, uint16_t parts[4]);

// The launcher's resources: icon group 1 (the settings' icon, or the default
// one), version resource 1 filled from the settings and the output's name, and
// manifest 1; bitmap 1, the splash image, when the settings name one. False with a
// reason when the icon or the splash image cannot be used.
bool windows_resources(const build_settings &settings, std::vector<pe_resource> &resources,
                       std::string &error);
