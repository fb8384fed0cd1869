// Fuzz target: onefile-pack's reading of a built launcher, as --list and --extract
// do it, from any bytes, and its reading of a library's headers (the same ELF and
// PE readers) from the same bytes. Findings: a crash or sanitizer report (an offset or a
// length that runs past the file, an overflow on the way there), a payload that
// claims more bytes than the file holds, and a listed name that spans lines.
#include "packer/image/launcher_reading.h"
#include "packer/inspect/payload_decoder.h"
#include "packer/pack/debug_sections.h"
#include "packer/pack/library_headers.h"
#include "packer/record_listing.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>

namespace {

void require(bool condition) {
    if (!condition) {
        abort();
    }
}

// A record line, as --list prints it, must be one line whatever the name holds.
void check_listing(uint64_t size, const std::u16string &name, launcher_target target) {
    char *text = nullptr;
    size_t length = 0;
    FILE *out = open_memstream(&text, &length);
    require(out != nullptr);
    print_record_line(out, size, name, target);
    fclose(out);
    std::string line(text, length);
    free(text);
    require(!line.empty() && line.find('\n') == line.size() - 1 &&
            line.find('\r') == std::string::npos);
}

// What the headers say comes from a format that was recognised.
void check_library_headers(const std::string &file) {
    library_headers headers;
    read_library_headers(byte_source(file), headers);
    require(headers.format != library_format::none ||
            (headers.machine.empty() && headers.needed.empty() && !headers.exports_run_code));
    require(!headers.exports_run_code || headers.run_code_hint.empty());
    // A library without its debug sections says the same of itself.
    std::string stripped;
    if (drop_debug_sections(file, stripped)) {
        library_headers after;
        read_library_headers(byte_source(stripped), after);
        require(stripped.size() < file.size() + 64 && after.format == headers.format &&
                after.needed == headers.needed &&
                after.exports_run_code == headers.exports_run_code);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string file(reinterpret_cast<const char *>(data), size);
    check_library_headers(file);
    launcher_contents contents;
    std::string error;
    if (!read_launcher_contents(file, contents, error)) {
        require(!error.empty());
        return 0;
    }
    require(contents.payload.size() <= file.size());
    payload_decoder decoder;
    if (!decoder.open(contents.payload, error)) {
        return 0;
    }
    // A payload of a few KiB decodes to little; the count only bounds a loop that
    // a decoder fault could make endless.
    for (int records = 0; records < 100000; ++records) {
        std::u16string name;
        uint64_t record_size = 0;
        payload_decoder::step step = decoder.next(name, record_size, error);
        if (step != payload_decoder::record) {
            break;
        }
        check_listing(record_size, name, contents.target);
        if (!decoder.read_data(record_size, nullptr, nullptr, error)) {
            break;
        }
    }
    return 0;
}
