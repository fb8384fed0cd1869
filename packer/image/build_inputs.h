// The build inputs compiled into the packer (generated from build/).
#pragma once

#include <stddef.h>

extern const char default_icon_png[]; // 256x256, scaled to the icon group's sizes
extern const size_t default_icon_png_size;
extern const char launcher_manifest[]; // the application manifest, UTF-8
extern const size_t launcher_manifest_size;
