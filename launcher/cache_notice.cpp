// The line of a run that cannot use its kept files; see cache_notice.h.
#include "launcher/cache_notice.h"

#include "common/messages.h"
#include "common/wide_text.h" // path_capacity
#include "launcher/path_join.h"
#include "platform/platform.h"

#include <stdlib.h>
#include <string.h>

// The file in the cache folder that holds the last line told, byte for byte, so that a later run
// can see that it was said already.
static const wchar_t notice_name[] = L".onefile-notice";

// The text that tell_cache_unused is given fills the %ls of the chosen line; a value outside these
// cases gives the empty line.
static const char *line_of(cache_unused why) {
    switch (why) {
    case cache_unused::folder_not_made:
        return "Warning, the folder for this program's kept files ('%ls') cannot be made; "
               "every start unpacks them anew.";
    case cache_unused::folder_not_own:
        return "Warning, the folder '%ls' for this program's kept files is not the user's own "
               "or others may change it; every start unpacks them anew.";
    case cache_unused::folder_no_running:
        return "Warning, the folder '%ls' for this program's kept files does not allow running "
               "programs; every start unpacks them anew.";
    case cache_unused::copy_not_written:
        return "Warning, this program's files could not be kept in '%ls' (is the disk full?); "
               "the start unpacks them anew.";
    case cache_unused::copy_not_placed:
        return "Warning, the fresh copy of this program's files could not be put in place in "
               "'%ls'; the start unpacks them anew.";
    case cache_unused::no_process_list:
        return "Warning, without /proc a run cannot tell which kept files are in use; every "
               "start unpacks this program's files anew.";
    }
    return "";
}

// The note in folder, when folder is the user's own; false otherwise.
static bool name_notice(const wchar_t *folder, wchar_t *path) {
    // A null, empty or non-private folder gives no note, so a run with such a folder says its line
    // every time.
    return folder != nullptr && folder[0] != 0 && platform_is_private_directory(folder) &&
           join_path(path, folder, notice_name);
}

void tell_cache_unused(cache_unused why, const wchar_t *text, const wchar_t *folder) {
    // The note holds the cause, so that another cause is told too.
    const char *line = line_of(why);
    size_t length = strlen(line);
    static wchar_t path[path_capacity];
    bool noted = name_notice(folder, path);
    if (noted) {
        size_t size = 0;
        // The line counts as said only when the note has exactly its length and bytes; a note of
        // another cause differs, so the new cause is told and its line replaces the note.
        char *said = static_cast<char *>(platform_read_file(path, length, &size));
        bool already = said != nullptr && size == length && memcmp(said, line, length) == 0;
        free(said);
        if (already) {
            return;
        }
    }
    write_message_with_text(stderr, line, text);
    if (noted) {
        // Written only after the line is said; when the note cannot be created, the next run says
        // the line again.
        platform_file file = platform_create_file(path);
        if (file != platform_no_file) {
            platform_write_file(file, line, length);
            platform_close_file(file);
        }
    }
}

void forget_cache_unused(const wchar_t *folder) {
    static wchar_t path[path_capacity];
    // Removed only when it is there, so a run that uses its kept files clears the note and the
    // next run that cannot use them tells why again.
    if (join_path(path, folder, notice_name) && platform_path_kind_of(path) != platform_path_none) {
        platform_remove_tree(path);
    }
}
