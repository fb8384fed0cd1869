#include "launcher/instance_role.h"

#include "common/environment.h"       // get_env_var, set_env_var, the variables' names
#include "common/wide_text.h"         // append_ascii_text
#include "launcher/child_process.h"   // message_cannot_launch_child
#include "launcher/executable_path.h" // the own image, to compare with the parent's
#include "platform/platform.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

// What a parent publishes for its child: never taken over from whatever started it.
static const char *const run_variables[] = {start_variable, time_us_variable, random_variable,
                                            target_variable};

static const char message_directory_missing[] =
    "Error, the folder '%ls' that this run's parent unpacked into is missing.";

// The process id named in QUARLO_ONEFILE_PARENT; -1 when it names none.
static long named_parent(void) {
    wchar_t *value = get_env_var(parent_variable);
    if (value == nullptr) {
        return -1;
    }
    wchar_t *end = nullptr;
    errno = 0;
    long number = wcstol(value, &end, 10);
    // The id must be one whole number within the signed 32-bit range.
    bool whole = errno != ERANGE && end != value && *end == 0;
    free(value);
    return whole && number >= INT32_MIN && number <= INT32_MAX ? number : -1;
}

bool started_by_named_parent(void) {
    long parent = named_parent();
    return parent > 0 && platform_parent_process_id() == static_cast<uint32_t>(parent);
}

instance_role detect_instance_role(void) {
    long number = named_parent();
    if (number == -1) {
        return parent_instance;
    }
    // The other image path gets the same room as the own one: a launcher whose path
    // is too long for a smaller buffer would never recognise its parent, and every
    // child would start a child of its own.
    static wchar_t other[own_path_capacity];
    size_t length =
        platform_process_image_path(static_cast<uint32_t>(number), other, own_path_capacity);
    if (length == 0) {
        // Its image may be unreadable (a launcher file others may only run, a PID
        // namespace that shows another /proc): every child would start a child of
        // its own. A readable image of another program is never this run's parent,
        // whatever started this run.
        return started_by_named_parent() ? child_instance : parent_instance;
    }
    resolve_executable_path(other, own_path_capacity);
    const wchar_t *own = get_executable_path(resolved_form);
    return wcscmp(other, own) == 0 ? child_instance : parent_instance;
}

void prepare_parent_environment(void) {
    for (const char *name : run_variables) {
        set_env_var(name, nullptr);
    }
    char narrow[128];
    snprintf(narrow, sizeof narrow, "%ld", static_cast<long>(platform_process_id()));
    wchar_t wide[128] = {0};
    append_ascii_text(wide, narrow, 128);
    set_env_var(parent_variable, wide);
}

run_status confirm_child_directory(const wchar_t *target_directory, child_directory *found) {
    *found = child_directory::own;
    if (platform_is_private_directory(target_directory)) {
        return run_ok;
    }
    long error = platform_last_error();
    bool missing = platform_path_kind_of(target_directory) == platform_path_none;
    // Where the system does not tell who started this run, a run whose directory is
    // gone may be the launcher's own child: going on as a parent could start child
    // after child.
    if (started_by_named_parent() || (missing && platform_parent_process_id() == 0)) {
        return missing ? run_failure_with_text(message_directory_missing, target_directory)
                       : run_failure_with_error(message_cannot_launch_child, error);
    }
    *found = child_directory::not_its_own;
    return run_ok;
}
