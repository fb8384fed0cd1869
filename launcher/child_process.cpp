// Starting the launcher's own executable again as the child instance, with the
// parent's arguments re-quoted into one command line.
#include "launcher/child_process.h"

#include "common/wide_text.h" // path_capacity, long_text_capacity
#include "launcher/child_handover.h"
#include "launcher/directory_lock.h"  // sweep_beside_target_directory
#include "launcher/executable_path.h" // get_started_path
#include "platform/platform.h"
#include "platform/end_process.h"

#include <stdlib.h> // malloc, free
#include <wchar.h>  // wcslen, wcschr

const char message_cannot_launch_child[] = "Error, couldn't launch child";

wchar_t child_command_line[long_text_capacity];

// The own executable path, filled on first use; element 0 of the child's arguments.
static wchar_t application_name[path_capacity];

// The characters after which the usual splitting would end an argument, and the
// quote itself.
static const wchar_t quoting_characters[] = L" \t\n\v\"";

// An empty element is quoted too: written as nothing, it would vanish in the splitting.
static bool needs_quoting(const wchar_t *element) {
    if (*element == 0) {
        return true;
    }
    for (const wchar_t *c = quoting_characters; *c != 0; ++c) {
        if (wcschr(element, *c) != nullptr) {
            return true;
        }
    }
    return false;
}

// Appends count copies of c to the command line, whose text is *length long.
static void put(size_t *length, wchar_t c, size_t count = 1) {
    for (size_t i = 0; i < count; ++i) {
        if (*length + 1 >= long_text_capacity) {
            platform_end_process(platform_end_abort);
        }
        child_command_line[(*length)++] = c;
    }
    child_command_line[*length] = 0;
}

// Backslashes are doubled only where the splitting would read them as escaping
// a quote: before a quote of the element and before the closing quote.
static void put_quoted(size_t *length, const wchar_t *element) {
    put(length, L'"');
    size_t pending = 0;
    for (const wchar_t *c = element; *c != 0; ++c) {
        if (*c == L'\\') {
            ++pending;
        } else if (*c == L'"') {
            put(length, L'\\', 2 * pending + 1);
            put(length, L'"');
            pending = 0;
        } else {
            put(length, L'\\', pending);
            put(length, *c);
            pending = 0;
        }
    }
    put(length, L'\\', 2 * pending);
    put(length, L'"');
}

void build_child_command_line(int count, wchar_t **elements) {
    size_t length = wcslen(child_command_line);
    for (int index = 0; index < count; ++index) {
        if (elements[index] == nullptr) {
            platform_end_process(platform_end_abort);
        }
        if (index != 0) {
            put(&length, L' ');
        }
        if (needs_quoting(elements[index])) {
            put_quoted(&length, elements[index]);
        } else {
            for (const wchar_t *c = elements[index]; *c != 0; ++c) {
                put(&length, *c);
            }
        }
    }
}

// The reason saved at once, before any other call.
static run_status failure_to_start(void) {
    return run_failure_with_error(message_cannot_launch_child, platform_last_error());
}

// Writes child_command_line from the command line this process was given, element
// 0 replaced by application_name.
static run_status build_own_command_line(void) {
    int count = 0;
    wchar_t **split = platform_command_line_arguments(&count);
    if (split == nullptr) {
        // The split failed for want of memory: the child cannot be started as asked.
        return failure_to_start();
    }
    // Element 0 is replaced in a list of its own, so the split list stays as the
    // system gave it. A start without even element 0 still gives the child its path.
    size_t elements = count > 0 ? static_cast<size_t>(count) : 1;
    wchar_t **arguments = static_cast<wchar_t **>(malloc((elements + 1) * sizeof *arguments));
    if (arguments == nullptr) {
        platform_end_process(platform_end_abort);
    }
    for (size_t i = 1; i < elements; ++i) {
        arguments[i] = split[i];
    }
    arguments[0] = application_name;
    arguments[elements] = nullptr;
    build_child_command_line(static_cast<int>(elements), arguments);
    free(arguments);
    return run_ok;
}

run_status launch_child(const wchar_t *target_directory, uint32_t *exit_code) {
    if (application_name[0] == 0) {
        // The path as it was when this run started (the file there may have been
        // replaced since); a path cut short would start another file, or none.
        const wchar_t *own = get_started_path(false);
        size_t length = wcslen(own);
        if (length == 0 || length >= path_capacity) {
            platform_end_process(platform_end_abort);
        }
        append_wide_text(application_name, own, path_capacity);
    }
    child_command_line[0] = 0;
    run_status built = platform_child_takes_command_line ? build_own_command_line() : run_ok;
    if (built.failed()) {
        return built;
    }
    if (start_and_publish_child(application_name,
                                platform_child_takes_command_line ? child_command_line : nullptr) ==
        platform_no_child) {
        return failure_to_start();
    }
    // From here the parent only waits: the sweep costs the application's start nothing.
    sweep_beside_target_directory(target_directory);
    *exit_code = wait_and_release_child();
    return run_ok;
}
