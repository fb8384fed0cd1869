// The resources of a Windows launcher: the icon group, the version resource and
// the application manifest, compiled by windres into one object.
#pragma once

#include "packer/build_settings.h"

#include <string>

// The icon sizes of the group, in pixels.
extern const int icon_sizes[7];

// An .ico of seven 32-bit PNG images made from one PNG of at least 256 pixels,
// scaled by the image library; or the .ico given, byte for byte.
bool make_icon_file(const std::string &input, std::string &ico, std::string &error);

// Writes resources.rc and its inputs into work_dir and compiles them to object.
bool compile_windows_resources(const build_settings &settings, const std::string &work_dir,
                               const std::string &object, std::string &error);
