// What a run that cannot use its kept files tells the user: one line on standard
// error, the first time only. Without it such a launcher unpacks on every start,
// seconds each, and nobody learns why.
#pragma once

// Why a run unpacks anew instead of using its kept files.
enum class cache_unused {
    folder_not_made,   // no folder could be named or made (the text: the folder or its spec)
    folder_not_own,    // not the user's own, or others may change it
    folder_no_running, // its file system does not run programs
    copy_not_written,  // the copy could not be written there (a full disk)
    copy_not_placed,   // not moved into place (every generation damaged and in use)
    no_process_list,   // nothing shows which files are in use (no /proc)
};

// Says why, once: the line is noted in folder when that is the user's own, and
// not said again until a run has used its kept files again. Where nothing can be
// noted (a folder that is not the user's), every such run says it.
void tell_cache_unused(cache_unused why, const wchar_t *text, const wchar_t *folder);

// A run that uses its kept files: the next one that cannot says so again.
void forget_cache_unused(const wchar_t *folder);
