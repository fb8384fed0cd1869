/*
 * Gathers the glibc release that each file's symbol versions need, from the launcher image and
 * from every carried file, and turns the result into messages. read_glibc_floor reads each file's
 * headers and passes them to add_need. add_need keeps only ELF files that need a release and
 * raises the floor to the newest one. The two text functions only read the finished floor.
 */
#include "packer/pack/glibc_needs.h"

#include "packer/host.h"
#include "packer/utf16_text.h"

#include <algorithm>

namespace {

// A glibc of {0, 0} means no release is needed, so that file stays off the list. For example,
// files needing 2.17 and then 2.34 give two needs and a floor of 2.34.
void add_need(glibc_floor &floor, const std::string &file, const library_headers &headers) {
    if (headers.format != library_format::elf || headers.glibc.major == 0) {
        return;
    }
    floor.needs.push_back({file, headers.glibc});
    floor.version = std::max(floor.version, headers.glibc);
}

} // namespace

glibc_floor read_glibc_floor(const std::string &launcher_image,
                             const std::vector<app_file> &files) {
    glibc_floor floor;
    library_headers headers;
    std::string ignored;
    // When the launcher image cannot be opened it is skipped, and the reason left in ignored is
    // dropped.
    if (read_library_headers(launcher_image, headers, ignored)) {
        add_need(floor, "the launcher", headers);
    }
    for (const app_file &file : files) {
        // A file held in memory is read from its bytes, and a file on disk that cannot be opened
        // is skipped. Each read resets headers, so nothing from the previous file carries over.
        if (file.contents != nullptr) {
            read_library_headers(byte_source(*file.contents), headers);
        } else if (!read_library_headers(file.path, headers, ignored)) {
            continue;
        }
        std::string name = utf16_to_utf8(file.name);
        // Record names may hold backslashes, and the message shows them with forward slashes.
        std::replace(name.begin(), name.end(), '\\', '/');
        add_need(floor, name, headers);
    }
    return floor;
}

std::string glibc_floor_text(const glibc_floor &floor) {
    std::string text = "glibc " + glibc_version_text(floor.version) + " or later";
    for (const glibc_need &need : floor.needs) {
        // The floor is the largest need, so the first need not below it equals the floor. With
        // needs 2.17 (a) and 2.34 (b), the text names b. With no needs, nothing matches and "glibc
        // 0.0 or later" is returned alone.
        if (!(need.version < floor.version)) {
            return text + " (" + need.file + " needs it)";
        }
    }
    return text;
}

std::string glibc_needs_above(const glibc_floor &floor, const glibc_version &highest) {
    std::string text;
    for (const glibc_need &need : floor.needs) {
        // The test is strict, so a need equal to highest is not listed.
        if (highest < need.version) {
            text += (text.empty() ? "" : ", ") + need.file + " needs glibc " +
                    glibc_version_text(need.version);
        }
    }
    return text;
}
