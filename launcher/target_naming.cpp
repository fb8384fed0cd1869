#include "launcher/target_naming.h"

#include "common/environment.h" // get_env_var, random_variable, target_variable
#include "common/wide_text.h"   // path_capacity
#include "launcher/builtin_specs.h"
#include "launcher/cache_directory.h" // launcher_uses_cache, name_cache_directory
#include "common/build_texts.h"       // onefile_target_spec_text
#include "pathspec/path_spec.h"       // expand_path_spec, message_cannot_expand_spec
#include "platform/platform.h"

#include <stdlib.h>
#include <string.h> // memcpy, which the sanitizers check, in place of wmemcpy

run_status name_run_directory(wchar_t *target_directory) {
    const wchar_t *spec = onefile_target_spec_text[0] != 0 && !launcher_uses_cache()
                              ? onefile_target_spec_text
                              : builtin_path_spec(builtin_spec::run_directory);
    // A spec that names what the system cannot tell (a home folder where there is
    // none) or a path too long to make absolute is the user's to mend: the line
    // names it, and the run ends as every failure does, with nothing made.
    static wchar_t full[path_capacity];
    size_t length = 0;
    if (expand_path_spec(target_directory, spec, path_capacity)) {
        length = platform_full_path(target_directory, full, path_capacity);
    }
    if (length == 0 || length >= path_capacity) {
        return run_failure_with_text(message_cannot_expand_spec, spec);
    }
    memcpy(target_directory, full, (length + 1) * sizeof(wchar_t));
    return run_ok;
}

bool runs_from_kept_files(void) {
    if (!launcher_uses_cache()) {
        return false;
    }
    wchar_t *token = get_env_var(random_variable);
    bool tokens_made = token != nullptr;
    free(token);
    return !tokens_made;
}

// The directory the parent published, made absolute; false when there is none that
// fits. Whatever it names gets the same checks as an expanded one.
static bool published_run_directory(wchar_t *target_directory) {
    wchar_t *published = get_env_var(target_variable);
    if (published == nullptr) {
        return false;
    }
    size_t length = platform_full_path(published, target_directory, path_capacity);
    free(published);
    return length != 0 && length < path_capacity;
}

run_status name_child_directory(wchar_t *target_directory) {
    if (runs_from_kept_files() && name_cache_directory(target_directory)) {
        return run_ok;
    }
    if (published_run_directory(target_directory)) {
        return run_ok;
    }
    return name_run_directory(target_directory);
}

void publish_run_directory(const wchar_t *target_directory) {
    set_env_var(target_variable, target_directory);
}
