// The oldest glibc on which a native launcher runs: the newest release whose
// symbol versions the launcher image itself, or any ELF file it carries, needs.
#pragma once

#include "packer/pack/application_listing.h"
#include "packer/pack/library_headers.h"

#include <string>
#include <vector>

struct glibc_need {
    std::string file; // a record name, or the launcher image's path
    glibc_version version;
};

struct glibc_floor {
    glibc_version version;         // {0, 0} when nothing needs one
    std::vector<glibc_need> needs; // every file that needs a release, in files' order
};

// The floor of the launcher image at launcher_image carrying files.
glibc_floor read_glibc_floor(const std::string &launcher_image, const std::vector<app_file> &files);

// "glibc 2.34 or later (libzstd.so.1 needs it)": the floor and a file that sets it.
std::string glibc_floor_text(const glibc_floor &floor);

// The files that need a release newer than highest, "NAME needs glibc 2.34"
// joined by ", "; empty when none does.
std::string glibc_needs_above(const glibc_floor &floor, const glibc_version &highest);
