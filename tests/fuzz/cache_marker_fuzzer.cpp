// Fuzz target: a kept directory's marker, which any program of the user (or a
// damaged disk) may have written, read back as a run reads it before it trusts or
// sweeps the directory. Findings: a crash or sanitizer report (a read past the
// marker or a write past a name's capacity among them: the buffers are heap blocks
// of exactly that many units), an exit or abort, a marker taken whose bytes are not
// the file's, a name or owner without its terminator or longer than its length
// said, and a walk of the list that neither moves on nor ends.
//
// Input: byte 0 chooses; bit 0: the rest is the whole file, otherwise the rest
// follows a well-formed header (this layout's magic and the directory's key), so
// that mutations reach the owner and the list; bit 1: a name capacity of 8 units
// rather than 1024.
#include "common/wide_text.h" // path_capacity
#include "launcher/cache_marker.h"
#include "platform/platform.h"
#include "tests/fuzz/intended_end.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <wchar.h>

namespace {

const char key[] = "0123456789abcdef0123456789abcdef";
const char magic[] = "onefile-cache 3\n";
std::string scratch, kept, marker_path;
std::wstring directory, name;

void remove_scratch(void) {
    unlink(marker_path.c_str());
    rmdir(kept.c_str());
    rmdir(scratch.c_str());
}

struct reading {
    bool read;
    cache_marker marker;
};

void read_marker(void *context) {
    reading *r = static_cast<reading *>(context);
    r->read = read_cache_marker(directory.c_str(), name.c_str(), &r->marker);
}

// Every listed file, as a sweep and a warm start walk them.
struct walk {
    const cache_marker *marker;
    size_t capacity;
    size_t entries;
};

void walk_list(void *context) {
    walk *w = static_cast<walk *>(context);
    std::vector<wchar_t> entry_name(w->capacity);
    size_t at = w->marker->files_at;
    cache_file file;
    bool damaged = false;
    for (;;) {
        size_t before = at;
        wmemset(entry_name.data(), L'#', w->capacity);
        if (!next_cache_marker_file(*w->marker, &at, entry_name.data(), w->capacity, &file,
                                    &damaged)) {
            break;
        }
        ++w->entries;
        if (at <= before || at > w->marker->size) {
            report_finding("entry %zu moved the walk from %zu to %zu in a marker of %zu bytes",
                           w->entries, before, at, w->marker->size);
        }
        size_t units = wcsnlen(entry_name.data(), w->capacity);
        if (units == 0 || units == w->capacity) {
            report_finding("entry %zu gave a name of %zu units at capacity %zu", w->entries, units,
                           w->capacity);
        }
        if (file.identity_at + sizeof file.identity > at ||
            memcmp(w->marker->data + file.identity_at, &file.identity, sizeof file.identity) != 0) {
            report_finding("entry %zu points its identity at %zu, outside itself", w->entries,
                           file.identity_at);
        }
    }
    if (!damaged && at != w->marker->size) {
        report_finding("the list ended undamaged at %zu of %zu bytes", at, w->marker->size);
    }
}

void check(const char *what, core_end end) {
    if (end.kind == core_exited) {
        report_finding("%s called exit(%d)", what, end.exit_code);
    }
    if (end.kind == core_aborted) {
        report_finding("%s aborted", what);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    keep_standard_error();
    const char *temp = getenv("TMPDIR");
    scratch = std::string(temp != nullptr ? temp : "/tmp") + "/cache-marker-XXXXXX";
    if (mkdtemp(&scratch[0]) == nullptr) {
        report_finding("no scratch directory in %s", scratch.c_str());
    }
    kept = scratch + "/" + key + "-1";
    mkdir(kept.c_str(), 0700);
    atexit(remove_scratch);
    marker_path = kept + "/.onefile-cache";
    directory.assign(kept.begin(), kept.end());
    name = directory.substr(scratch.size() + 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    std::string bytes;
    if ((data[0] & 1) == 0) {
        bytes = std::string(magic) + key;
    }
    bytes.append(reinterpret_cast<const char *>(data + 1), size - 1);
    // A new file each time: ext4 flushes one truncated and written again on its close.
    unlink(marker_path.c_str());
    FILE *file = fopen(marker_path.c_str(), "wb");
    if (file == nullptr || fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        fclose(file) != 0) {
        report_finding("the marker could not be written at %s", marker_path.c_str());
    }

    reading r = {false, {}};
    check("reading the marker", run_core(read_marker, &r));
    if (!r.read) {
        if (r.marker.data != nullptr) {
            report_finding("a marker that was not taken left its bytes to free");
        }
        return 0;
    }
    if (r.marker.size != bytes.size() || memcmp(r.marker.data, bytes.data(), bytes.size()) != 0 ||
        r.marker.files_at > r.marker.size) {
        report_finding("the marker taken (%zu bytes, list at %zu) is not the file of %zu bytes",
                       r.marker.size, r.marker.files_at, bytes.size());
    }
    // Exactly the owner's units and its terminator: one unit less must not fit.
    std::vector<wchar_t> owner(path_capacity);
    if (!cache_marker_owner(r.marker, owner.data(), owner.size())) {
        report_finding("a marker taken has no owner that fits");
    }
    size_t owner_units = wcsnlen(owner.data(), owner.size());
    std::vector<wchar_t> tight(owner_units);
    if (owner_units == 0 || cache_marker_owner(r.marker, tight.data(), tight.size())) {
        report_finding("an owner of %zu units fitted %zu", owner_units, tight.size());
    }
    walk w = {&r.marker, (data[0] & 2) != 0 ? size_t(8) : size_t(1024), 0};
    check("walking the list", run_core(walk_list, &w));
    free(r.marker.data);
    return 0;
}
