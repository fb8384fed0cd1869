#include "payload/extraction.h"

#include "common/messages.h"        // write_message, report_system_error, write_message_with_text
#include "common/shared_state.h"    // role, target directory, flag, main DLL path
#include "common/wide_text.h"       // append_wide_text, duplicate_wide_text
#include "payload/file_writer.h"    // the parent's file calls on their own thread
#include "payload/payload_format.h" // the record header's fields
#include "payload/stream_reader.h"  // read_payload_bytes, message_bad_payload
#include "platform/platform.h"      // platform calls, platform_separator

#include <stdint.h>
#include <stdio.h>  // puts, stderr
#include <stdlib.h> // abort, exit
#include <wchar.h>

const char message_cannot_open_file[] = "Error, failed to open '%ls' for writing.";
const char message_cannot_write_file[] = "Error, couldn't unpack file to target path.";

enum : size_t {
    chunk_size = writer_chunk_capacity,
    directory_cache_capacity = 1024,
};

void (*unpacked_file_listener)(const wchar_t *name, uint64_t size);
void (*unpack_failure_cleanup)(void);

static wchar_t record_name[record_name_capacity];
static wchar_t record_path[path_capacity];

// Paths of directories known to exist; entry 0 is the expansion of "{HOME}" when the
// system names a home folder.
static wchar_t *directory_cache[directory_cache_capacity];
static size_t directory_cache_count;

// Wide text is UTF-32 where wchar_t has 32 bits: payload names are UTF-16.
static const bool wide_text_is_utf32 = sizeof(wchar_t) >= 4;

// The records before the failure are written whole first (or the writer's own
// failure ends the run), so that nothing is written after the removal.
static void stop_after_failure(void) {
    writer_finish();
    if (unpack_failure_cleanup != nullptr) {
        writer_close_open_file();
        unpack_failure_cleanup();
    }
}

[[noreturn]] static void fail_to_decode(void) {
    stop_after_failure();
    write_message(stdout, message_bad_payload);
    exit(2);
}

static uint32_t read_name_unit(void) {
    unsigned char bytes[record_name_unit_size];
    read_payload_bytes(bytes, record_name_unit_size);
    return bytes[0] | static_cast<uint32_t>(bytes[1]) << 8;
}

// Reads the next name into record_name, backslashes as platform_separator, a
// surrogate pair as one character where wide text is UTF-32. False at the end
// marker. A name of more than 1023 UTF-16 units, or (UTF-32) an unpaired
// surrogate, is a damaged payload.
static bool read_record_name(void) {
    size_t units = 0; // UTF-16 units read, the terminator not counted
    size_t length = 0;
    for (uint32_t unit = read_name_unit(); unit != 0; unit = read_name_unit()) {
        if (++units >= record_name_capacity) {
            fail_to_decode();
        }
        if (wide_text_is_utf32 && unit >= 0xD800 && unit <= 0xDFFF) {
            uint32_t low = unit <= 0xDBFF ? read_name_unit() : 0;
            if (low < 0xDC00 || low > 0xDFFF || ++units >= record_name_capacity) {
                fail_to_decode();
            }
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        record_name[length++] = unit == L'\\' ? platform_separator : static_cast<wchar_t>(unit);
    }
    record_name[length] = 0;
    return length != 0;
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

static uint64_t read_record_size(void) {
    unsigned char bytes[record_size_field_size];
    read_payload_bytes(bytes, record_size_field_size);
    uint64_t size = 0;
    for (int i = record_size_field_size - 1; i >= 0; --i) {
        size = size << 8 | bytes[i];
    }
    return size;
}

// The target directory must be the user's own before anything goes below it. An
// existing path that is not (a planted link, a directory others can write) is
// refused before any directory is made through it; once the directories exist,
// the target directory is checked again before its first file is opened.
static bool refused_unless_private(bool directories_made) {
    if (platform.is_private_directory(target_directory)) {
        return false;
    }
    return directories_made || platform_path_kind_of(target_directory) != platform_path_none;
}

platform_file open_record_file(const wchar_t *path, bool first_file) {
    if (first_file && refused_unless_private(false)) {
        return platform_no_file;
    }
    create_parent_directories(path);
    if (first_file && refused_unless_private(true)) {
        return platform_no_file;
    }
    return platform.create_file(path);
}

static void write_record_data(uint64_t size) {
    for (uint64_t remaining = size; remaining > 0;) {
        size_t k = remaining < chunk_size ? static_cast<size_t>(remaining) : chunk_size;
        read_payload_bytes(writer_chunk(), k);
        writer_write_chunk(k);
        remaining -= k;
    }
}

// A record path too long for the launcher (a deep target directory) is a file
// that cannot be unpacked there: the system's own reason for such a path.
static void fail_unless_path_fits(const wchar_t *name) {
    if (wcslen(target_directory) + 1 + wcslen(name) >= path_capacity) {
        stop_after_failure();
        report_system_error(message_cannot_write_file, platform_name_too_long_error);
        exit(2);
    }
}

void unpack_payload(void) {
    const wchar_t separator[2] = {platform_separator, 0};
    bool first_file = true;
    unpacking_started = 1;
    payload_before_failure = stop_after_failure;
    while (read_record_name()) {
        if (!name_stays_below(record_name)) {
            fail_to_decode(); // before anything is made for it
        }
        fail_unless_path_fits(record_name);
        record_path[0] = 0;
        append_wide_text(record_path, target_directory, path_capacity);
        append_wide_text(record_path, separator, path_capacity);
        append_wide_text(record_path, record_name, path_capacity);
        if (main_dll_path[0] == 0) {
            append_wide_text(main_dll_path, record_path, path_capacity);
            if (current_role == child_instance) {
                return; // the child only needs the main DLL's path
            }
        }
        uint64_t size = read_record_size();
        writer_open_file(record_path, first_file);
        first_file = false;
        write_record_data(size);
        writer_close_file();
        report_payload_progress();
        if (unpacked_file_listener != nullptr) {
            unpacked_file_listener(record_name, size);
        }
    }
    writer_finish();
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
    if (!platform.create_directory(dir)) {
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
