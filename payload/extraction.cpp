#include "payload/extraction.h"

#include "common/wide_text.h"       // append_wide_text, duplicate_wide_text
#include "payload/file_writer.h"    // the parent's file calls on their own thread
#include "payload/payload_format.h" // the record header's fields
#include "payload/stream_reader.h"  // read_payload_bytes, message_bad_payload
#include "platform/platform.h"      // platform calls, platform_separator

#include <stdint.h>
#include <wchar.h>

const char message_cannot_open_file[] = "Error, failed to open '%ls' for writing.";
const char message_cannot_write_file[] = "Error, couldn't unpack file to target path.";

enum : size_t {
    chunk_size = writer_chunk_capacity,
    directory_cache_capacity = 1024,
};

static wchar_t record_name[record_name_capacity];
static wchar_t record_path[path_capacity];

// Paths of directories known to exist; entry 0 is the expansion of "{HOME}" when the
// system names a home folder.
static wchar_t *directory_cache[directory_cache_capacity];
static size_t directory_cache_count;

// Wide text is UTF-32 where wchar_t has 32 bits: payload names are UTF-16.
static const bool wide_text_is_utf32 = sizeof(wchar_t) >= 4;

static const run_status damaged_payload = run_failure(message_bad_payload);

static run_status read_name_unit(uint32_t *unit) {
    unsigned char bytes[record_name_unit_size] = {};
    run_status status = read_payload_bytes(bytes, record_name_unit_size);
    *unit = bytes[0] | static_cast<uint32_t>(bytes[1]) << 8;
    return status;
}

// A surrogate pair, its high half read already, as one character (UTF-32 wide text).
static run_status read_surrogate_pair(uint32_t *unit, size_t *units) {
    uint32_t low = 0;
    if (*unit <= 0xDBFF) {
        run_status status = read_name_unit(&low);
        if (status.failed()) {
            return status;
        }
    }
    if (low < 0xDC00 || low > 0xDFFF || ++*units >= record_name_capacity) {
        return damaged_payload;
    }
    *unit = 0x10000 + ((*unit - 0xD800) << 10) + (low - 0xDC00);
    return run_ok;
}

// Reads the next name into record_name, backslashes as platform_separator, a
// surrogate pair as one character where wide text is UTF-32; empty at the end
// marker. A name of more than 1023 UTF-16 units, or (UTF-32) an unpaired
// surrogate, is a damaged payload.
static run_status read_record_name(void) {
    size_t units = 0; // UTF-16 units read, the terminator not counted
    size_t length = 0;
    record_name[0] = 0;
    uint32_t unit = 0;
    for (run_status status = read_name_unit(&unit);; status = read_name_unit(&unit)) {
        if (status.failed() || unit == 0) {
            record_name[length] = 0;
            return status;
        }
        if (++units >= record_name_capacity) {
            return damaged_payload;
        }
        if (wide_text_is_utf32 && unit >= 0xD800 && unit <= 0xDFFF &&
            (status = read_surrogate_pair(&unit, &units)).failed()) {
            return status;
        }
        record_name[length++] = unit == L'\\' ? platform_separator : static_cast<wchar_t>(unit);
    }
}

// A name must stay below the target directory: no empty, "." or ".." component
// (so no leading or trailing separator either), split wherever the system's file
// calls would split it, no character that names a drive or a stream, and no
// component that names a device.
static bool name_stays_below(const wchar_t *name) {
    const wchar_t *component = name;
    for (const wchar_t *p = name;; ++p) {
        if (*p != 0 && wcschr(platform_path_separators, *p) == nullptr) {
            if (wcschr(platform_reserved_name_characters, *p) != nullptr) {
                return false;
            }
            continue;
        }
        size_t length = static_cast<size_t>(p - component);
        if (length == 0 ||
            (component[0] == L'.' && (length == 1 || (length == 2 && component[1] == L'.'))) ||
            platform_is_device_name(component, length)) {
            return false;
        }
        if (*p == 0) {
            return true;
        }
        component = p + 1;
    }
}

static run_status read_record_size(uint64_t *size) {
    unsigned char bytes[record_size_field_size] = {};
    run_status status = read_payload_bytes(bytes, record_size_field_size);
    *size = 0;
    for (int i = record_size_field_size - 1; i >= 0; --i) {
        *size = *size << 8 | bytes[i];
    }
    return status;
}

// The target directory must be the user's own before anything goes below it. An
// existing path that is not (a planted link, a directory others can write) is
// refused before any directory is made through it; once the directories exist,
// the target directory is checked again before its first file is opened.
static bool refused_unless_private(const wchar_t *target, bool directories_made) {
    if (platform_is_private_directory(target)) {
        return false;
    }
    return directories_made || platform_path_kind_of(target) != platform_path_none;
}

platform_file open_record_file(const wchar_t *path, const wchar_t *checked_target) {
    if (checked_target != nullptr && refused_unless_private(checked_target, false)) {
        return platform_no_file;
    }
    create_parent_directories(path);
    if (checked_target != nullptr && refused_unless_private(checked_target, true)) {
        return platform_no_file;
    }
    return platform_create_file(path);
}

static run_status write_record_data(uint64_t size) {
    for (uint64_t remaining = size; remaining > 0;) {
        size_t k = remaining < chunk_size ? static_cast<size_t>(remaining) : chunk_size;
        unsigned char *chunk = nullptr;
        run_status status = writer_chunk(&chunk);
        if (status.failed() || (status = read_payload_bytes(chunk, k)).failed()) {
            return status;
        }
        writer_write_chunk(k);
        remaining -= k;
    }
    return run_ok;
}

// The next record's name, below target, into record_name and record_path; an empty
// name at the end marker. A name that would leave the target directory is a
// damaged payload, refused before anything is made for it; a record path too long
// for the launcher (a deep target directory) is a file that cannot be unpacked
// there, for the system's own reason for such a path.
static run_status read_record_path(const wchar_t *target) {
    run_status status = read_record_name();
    if (status.failed() || record_name[0] == 0) {
        return status;
    }
    if (!name_stays_below(record_name)) {
        return damaged_payload;
    }
    if (wcslen(target) + 1 + wcslen(record_name) >= path_capacity) {
        return run_failure_with_error(message_cannot_write_file, platform_name_too_long_error);
    }
    const wchar_t separator[2] = {platform_separator, 0};
    record_path[0] = 0;
    append_wide_text(record_path, target, path_capacity);
    append_wide_text(record_path, separator, path_capacity);
    append_wide_text(record_path, record_name, path_capacity);
    return run_ok;
}

// One record's file, its name read already: its size, then its data handed to the writer.
// checked_target: the directory checked before the run's first file; null for the others.
static run_status unpack_record(const unpack_listener &listener, const wchar_t *checked_target) {
    uint64_t size = 0;
    run_status status = read_record_size(&size);
    if (status.failed() || (status = writer_open_file(record_path, checked_target)).failed() ||
        (status = write_record_data(size)).failed() || (status = writer_close_file()).failed()) {
        return status;
    }
    report_payload_progress();
    if (listener.file != nullptr) {
        listener.file(record_name, size);
    }
    return run_ok;
}

static run_status unpack_records(const wchar_t *target, const unpack_listener &listener,
                                 wchar_t *main_library) {
    for (bool first_file = true;; first_file = false) {
        run_status status = read_record_path(target);
        if (status.failed() || record_name[0] == 0) {
            return status;
        }
        if (first_file) {
            append_wide_text(main_library, record_path, path_capacity);
        }
        if ((status = unpack_record(listener, first_file ? target : nullptr)).failed()) {
            return status;
        }
    }
}

static void begin_reading(const unpack_listener &listener, wchar_t *main_library) {
    main_library[0] = 0;
    if (listener.started != nullptr) {
        listener.started();
    }
}

run_status unpack_payload(const wchar_t *target, const unpack_listener &listener,
                          wchar_t *main_library) {
    begin_reading(listener, main_library);
    run_status status = unpack_records(target, listener, main_library);
    // The records before a failure are written whole first, and a failure of the
    // writer's own, met before it, is the one to report.
    run_status written = writer_finish();
    return written.failed() ? written : status;
}

run_status read_main_library_name(const wchar_t *target, const unpack_listener &listener,
                                  wchar_t *main_library) {
    begin_reading(listener, main_library);
    run_status status = read_record_path(target);
    if (!status.failed()) {
        append_wide_text(main_library, record_path, path_capacity);
    }
    return status;
}

// The directory above the last separator at position 1 or later of path[0..end):
// its length, or 0 when there is none.
static size_t parent_length(const wchar_t *path, size_t end) {
    for (size_t i = end; i-- > 1;) {
        if (path[i] == platform_separator) {
            return i;
        }
    }
    return 0;
}

void create_parent_directories(const wchar_t *path) {
    // Missing directories are found from the bottom up and made from the top down.
    // The climb keeps its cuts in a list instead of a recursion, whose frames of a
    // whole path each could exhaust the stack on a path of many short components.
    static wchar_t dir[path_capacity];
    static size_t cuts[path_capacity];
    dir[0] = 0;
    append_wide_text(dir, path, path_capacity);
    size_t depth = 0;
    bool reached = false; // the climb ended at a directory that exists
    for (size_t end = wcslen(dir); (end = parent_length(dir, end)) != 0;) {
        dir[end] = 0;
        cuts[depth++] = end;
        if (create_directory_cached(dir)) {
            reached = true;
            break;
        }
    }
    if (reached) {
        dir[cuts[--depth]] = platform_separator;
    }
    // Each directory that failed on the way up is tried once more, the topmost first;
    // the result is not examined: a directory still missing shows when the file is opened.
    while (depth > 0) {
        create_directory_cached(dir);
        dir[cuts[--depth]] = platform_separator;
    }
}

static bool directory_cache_seeded;

// The home folder is seeded because target directories usually lie below it (the
// user's temporary folder on Windows): the walk up from a missing directory stops
// there instead of calling on the folders above it, which exist and which the user
// often may not create in. It only saves directory calls: where the system names
// none (HOME unset, no password entry), the cache starts empty and the run goes on.
static void seed_directory_cache(void) {
    static wchar_t home[folder_capacity];
    if (!platform_home_directory(home, folder_capacity)) {
        directory_cache_seeded = true;
        return;
    }
    // As a target directory names it: without trailing separators.
    size_t length = wcslen(home);
    while (length > 0 && home[length - 1] == platform_separator) {
        home[--length] = 0;
    }
    // A copy that cannot be made leaves the cache empty: seeding is tried again.
    if ((directory_cache[0] = duplicate_wide_text(home)) != nullptr) {
        directory_cache_count = 1;
        directory_cache_seeded = true;
    }
}

bool create_directory_cached(const wchar_t *dir) {
    if (!directory_cache_seeded) {
        seed_directory_cache();
    }
    for (size_t i = 0; i < directory_cache_count; ++i) {
        if (wcscmp(directory_cache[i], dir) == 0) {
            return true;
        }
    }
    if (dir[0] != 0 && dir[1] == L':' && dir[2] == 0) {
        return true; // a drive: never made, never cached
    }
    if (!platform_create_directory(dir)) {
        return false;
    }
    // A full cache, or a copy that cannot be made, only costs a later call.
    if (directory_cache_count < directory_cache_capacity) {
        if (wchar_t *copy = duplicate_wide_text(dir)) {
            directory_cache[directory_cache_count++] = copy;
        }
    }
    return true;
}
