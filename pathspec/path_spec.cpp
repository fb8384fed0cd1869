#include "pathspec/path_spec.h"

#include "common/build_texts.h"      // the texts fixed when the launcher is built
#include "common/wide_text.h"        // append_wide_text, equal_ignoring_ascii_case
#include "pathspec/path_variables.h" // path_variables
#include "pathspec/run_tokens.h"     // get_run_unique_token
#include "platform/end_process.h"    // platform_end_process
#include "platform/platform.h"       // folders, arguments, platform_separator

#include <wchar.h>

const char message_cannot_expand_spec[] = "Error, couldn't runtime expand spec '%ls'.";

enum : size_t {
    reference_name_capacity = 1024, // names of up to 1023 units
};

static const path_variable *find_variable(const wchar_t *name) {
    for (const path_variable &variable : path_variables) {
        if (equal_ignoring_ascii_case(name, variable.name)) {
            return &variable;
        }
    }
    return nullptr;
}

const wchar_t *(*program_path_source)(void);

static wchar_t folder_value[folder_capacity];

// The build-time text a variable of source names.
static const wchar_t *build_text(path_variable_source source) {
    return source == path_variable_source::company_text        ? onefile_company_text
           : source == path_variable_source::product_text      ? onefile_product_text
           : source == path_variable_source::file_version_text ? onefile_file_version_text
                                                               : onefile_product_version_text;
}

// Writes the variable's value at out, which offers room units and holds a NUL;
// abort() when it does not fit. False when the value cannot be named.
static bool write_value(const path_variable &variable, wchar_t *out, size_t room) {
    switch (variable.source) {
    case path_variable_source::temp_folder:
        platform_temp_directory(out, room);
        out[room - 1] = 0; // whatever the call left ends inside the buffer
        return true;
    case path_variable_source::home_folder:
    case path_variable_source::cache_folder: {
        bool named = variable.source == path_variable_source::home_folder
                         ? platform_home_directory(folder_value, folder_capacity)
                         : platform_cache_directory(folder_value, folder_capacity);
        if (!named) {
            return false;
        }
        append_wide_text(out, folder_value, room);
        return true;
    }
    case path_variable_source::program_name: {
        if (program_path_source != nullptr) {
            const wchar_t *program = program_path_source();
            if (program[0] == 0) {
                return false; // the system could not say
            }
            append_wide_text(out, program, room);
            return true;
        }
        int count = 0;
        wchar_t **arguments = platform_arguments(&count);
        if (arguments == nullptr || count < 1 || arguments[0] == nullptr) {
            platform_end_process(platform_end_abort);
        }
        append_wide_text(out, arguments[0], room);
        return true;
    }
    case path_variable_source::program_base:
    case path_variable_source::program_dir: {
        if (!expand_path_spec(out, L"{PROGRAM}", room)) {
            return false;
        }
        size_t length = wcslen(out);
        if (variable.source == path_variable_source::program_base) {
            if (length >= 4 && equal_ignoring_ascii_case(out + length - 4, L".exe")) {
                out[length - 4] = 0;
            }
        } else if (wchar_t *last = wcsrchr(out, platform_separator)) {
            *last = 0;
        }
        return true;
    }
    case path_variable_source::company_text:
    case path_variable_source::product_text:
    case path_variable_source::file_version_text:
    case path_variable_source::product_version_text:
        append_wide_text(out, build_text(variable.source), room);
        return true;
    case path_variable_source::run_token:
        append_wide_text(out, get_run_unique_token(variable.name), room);
        return true;
    }
    return false;
}

// Appends the value of the reference named name at buffer[*length].
static bool resolve_reference(const wchar_t *name, wchar_t *buffer, size_t *length,
                              size_t capacity) {
    const path_variable *variable = find_variable(name);
    if (variable == nullptr || !write_value(*variable, buffer + *length, capacity - *length)) {
        return false;
    }
    *length += wcslen(buffer + *length);
    // Folders lose every trailing separator, also one that the text before them ends with.
    while (is_folder_variable(variable->source) && *length > 0 &&
           buffer[*length - 1] == platform_separator) {
        buffer[--*length] = 0;
    }
    return true;
}

bool expand_path_spec(wchar_t *buffer, const wchar_t *spec, size_t capacity) {
    if (capacity == 0) {
        platform_end_process(platform_end_abort); // no room even for the terminator
    }
    buffer[0] = 0;
    size_t length = 0;
    wchar_t name[reference_name_capacity];
    size_t name_length = 0;
    bool open = false;
    for (const wchar_t *p = spec; *p != 0; ++p) {
        if (*p == L'{') {
            open = true; // a reference already open is dropped with its name
            name_length = 0;
        } else if (open && *p == L'}') {
            open = false;
            if (name_length >= reference_name_capacity) {
                return false; // longer than the buffer, so longer than any variable's name
            }
            name[name_length] = 0;
            if (!resolve_reference(name, buffer, &length, capacity)) {
                return false;
            }
        } else if (open) {
            // A name too long for the buffer is counted on but not kept; it matches nothing.
            if (name_length < reference_name_capacity - 1) {
                name[name_length] = *p;
            }
            ++name_length;
        } else {
            // Literal text, a "}" without an open reference included.
            if (capacity - length <= 1) {
                return false;
            }
            buffer[length++] = *p;
            buffer[length] = 0;
        }
    }
    return true;
}
