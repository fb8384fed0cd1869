// Removing the directories that runs left behind; see stale_directories.h.
#include "launcher/stale_directories.h"

#include "common/wide_text.h"       // path_capacity
#include "launcher/builtin_specs.h" // run_directory_prefix
#include "launcher/path_join.h"
#include "pathspec/run_tokens.h" // random_token_length
#include "platform/platform.h"

#include <stdint.h> // SIZE_MAX
#include <wchar.h>

static bool is_token_character(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') ||
           c == L'-' || c == L'_';
}

// Skips one or more digits and the '_' after them; null when they are not there.
static const wchar_t *skip_number(const wchar_t *p) {
    const wchar_t *start = p;
    while (*p >= L'0' && *p <= L'9') {
        ++p;
    }
    return p != start && *p == L'_' ? p + 1 : nullptr;
}

// onefile_<digits>_<digits>_<token>, as the built-in path spec names a target directory.
static bool has_naming_form(const wchar_t *name) {
    size_t prefix_length = wcslen(run_directory_prefix);
    if (wcsncmp(name, run_directory_prefix, prefix_length) != 0) {
        return false;
    }
    const wchar_t *p = skip_number(name + prefix_length);
    p = p != nullptr ? skip_number(p) : nullptr;
    if (p == nullptr || wcslen(p) != random_token_length) {
        return false;
    }
    for (; *p != 0; ++p) {
        if (!is_token_character(*p)) {
            return false;
        }
    }
    return true;
}

static void remove_if_stale(const wchar_t *name, void *context) {
    const wchar_t *folder = static_cast<const wchar_t *>(context);
    static wchar_t path[path_capacity];
    if (join_path(path, folder, name)) {
        remove_unless_held(path, platform_no_file);
    }
}

void remove_unless_held(const wchar_t *path, platform_file held) {
    if (platform_claim_directory(path, &held) == platform_claimed) {
        platform_remove_tree(path);
    }
    platform_release_directory(held);
}

bool remove_stale_directories(const wchar_t *folder, size_t entry_limit) {
    return platform_for_some_own_directories(folder, entry_limit, has_naming_form, remove_if_stale,
                                             const_cast<wchar_t *>(folder));
}

// A TEMP of tens of thousands of entries is common; this many cost about a
// millisecond to list, which a run can afford.
const size_t sweep_entries_per_run = 1024;
const unsigned sweep_whole_one_in = 16;

void sweep_stale_directories(const wchar_t *folder) {
    unsigned char pick = 1;
    // Without the random source, every run keeps to its share.
    bool whole = platform_random_bytes(&pick, 1) && pick % sweep_whole_one_in == 0;
    remove_stale_directories(folder, whole ? SIZE_MAX : sweep_entries_per_run);
}
