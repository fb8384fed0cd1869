/*
 * Prints a record listing: each name as UTF-8 with control bytes escaped and, for a native target,
 * slashes as separators; then a count and a byte total.
 */
#include "packer/record_listing.h"

#include "packer/utf16_text.h"

#include <inttypes.h>

void print_record_line(FILE *out, uint64_t size, const std::u16string &name,
                       launcher_target target) {
    std::string shown;
    for (char c : utf16_to_utf8(name)) {
        // Byte-wise checks hold because '\\' and control bytes are ASCII, and ASCII never appears
        // inside a multi-byte UTF-8 sequence.
        if (c == '\\' && target == launcher_target::native) {
            shown += '/'; // where a native launcher unpacks the record
            continue;
        }
        unsigned char byte = static_cast<unsigned char>(c);
        // A line feed becomes \x0a, and DEL is escaped too; bytes from 0x80 up pass unchanged.
        if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    fprintf(out, "%12" PRIu64 "  %s\n", size, shown.c_str());
}

void print_record_total(FILE *out, size_t files, uint64_t bytes) {
    // Only a count of exactly 1 takes the singular, so an empty listing reads "0 files".
    fprintf(out, "%zu %s, %" PRIu64 " bytes\n", files, files == 1 ? "file" : "files", bytes);
}
