// Windows: directories in use. A run holds its target directory with a handle on
// the directory itself that does not share delete access; whoever removes one
// first opens it for delete, which the system refuses while anybody holds it, and
// so does the removal itself. A new directory is moved through its own hold.
#include "platform/platform.h"
#include "platform/stand_in.h"
#include "platform/win32/windows_api.h"

#include <stdint.h> // SIZE_MAX
#include <stdlib.h>
#include <wchar.h>

bool platform_create_new_directory(const wchar_t *path) {
    PLATFORM_STAND_IN(create_new_directory, (path));
    if (CreateDirectoryW(path, nullptr)) {
        return true;
    }
    platform_saved_error = static_cast<long>(GetLastError());
    return false;
}

// The directory itself, never a link's target.
static HANDLE open_directory(const wchar_t *path, DWORD access, DWORD sharing) {
    return CreateFileW(path, access, sharing, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

static bool is_directory(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(handle, &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// A hold with the given access that shares no delete access. Only a handle with
// some data access takes part in the system's sharing checks.
static platform_file hold_directory(const wchar_t *path, DWORD access) {
    HANDLE handle = open_directory(path, access | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (handle == INVALID_HANDLE_VALUE) {
        return platform_no_file;
    }
    if (!is_directory(handle)) {
        CloseHandle(handle);
        return platform_no_file;
    }
    return reinterpret_cast<platform_file>(handle);
}

platform_file platform_hold_directory(const wchar_t *path) {
    PLATFORM_STAND_IN(hold_directory, (path));
    return hold_directory(path, 0);
}

platform_claim platform_claim_directory(const wchar_t *path, platform_file *lock) {
    PLATFORM_STAND_IN(claim_directory, (path, lock));
    platform_release_directory(*lock);
    *lock = platform_no_file;
    HANDLE handle = open_directory(path, DELETE | FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (handle == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_SHARING_VIOLATION ? platform_claim_in_use
                                                         : platform_claim_no_directory;
    }
    bool directory = is_directory(handle);
    // Held open, this handle would keep the directory from going: the removal is
    // safe without it, since the system refuses to remove one that anybody holds.
    CloseHandle(handle);
    return directory ? platform_claimed : platform_claim_no_directory;
}

platform_file platform_hold_directory_to_move(const wchar_t *path) {
    PLATFORM_STAND_IN(hold_directory_to_move, (path));
    // Delete access, which a move needs, shared with nobody: no other run can hold
    // or claim the directory meanwhile, and this one never lets go of it.
    return hold_directory(path, DELETE);
}

bool platform_move_held_directory(const wchar_t *from, const wchar_t *to, platform_file *hold) {
    PLATFORM_STAND_IN(move_held_directory, (from, to, hold));
    HANDLE handle = reinterpret_cast<HANDLE>(*hold);
    size_t length = wcslen(to);
    size_t size = sizeof(FILE_RENAME_INFO) + length * sizeof(wchar_t);
    FILE_RENAME_INFO *rename = static_cast<FILE_RENAME_INFO *>(calloc(1, size));
    if (rename == nullptr) {
        platform_saved_error = ERROR_NOT_ENOUGH_MEMORY;
        return false;
    }
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(length * sizeof(wchar_t));
    wmemcpy(rename->FileName, to, length + 1);
    bool moved =
        SetFileInformationByHandle(handle, FileRenameInfo, rename, static_cast<DWORD>(size)) != 0;
    long error = static_cast<long>(GetLastError());
    free(rename);
    if (!moved) {
        platform_saved_error = error;
        return false;
    }
    // Its delete access would keep every other run from holding the directory: a
    // plain hold takes its place. Between the two nobody holds it, but a sweep
    // passes over its own payload's directory: only another build at the same
    // launcher path would take it then.
    CloseHandle(handle);
    platform_system_only one_call;
    *hold = platform_hold_directory(to);
    return true;
}

bool platform_keep_hold_apart(platform_file *hold) {
    PLATFORM_STAND_IN(keep_hold_apart, (hold));
    return false;
}

bool platform_hold_can_be_kept_apart(void) {
    PLATFORM_STAND_IN(hold_can_be_kept_apart, ());
    return true; // the handle, which applications leave alone
}

void platform_release_directory(platform_file lock) {
    if (lock != platform_no_file) {
        CloseHandle(reinterpret_cast<HANDLE>(lock));
    }
}

bool platform_for_some_own_directories(const wchar_t *path, size_t limit,
                                       bool (*wanted)(const wchar_t *name),
                                       void (*visit)(const wchar_t *name, void *context),
                                       void *context) {
    PLATFORM_STAND_IN(for_some_own_directories, (path, limit, wanted, visit, context));
    size_t length = wcslen(path);
    wchar_t *pattern = static_cast<wchar_t *>(malloc((length + 3) * sizeof(wchar_t)));
    if (pattern == nullptr) {
        return true;
    }
    wmemcpy(pattern, path, length);
    wmemcpy(pattern + length, L"\\*", 3);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    free(pattern);
    if (search == INVALID_HANDLE_VALUE) {
        return true;
    }
    size_t read = 0;
    bool more = true;
    while (more && read < limit) {
        ++read;
        const wchar_t *name = found.cFileName;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
            (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
            wcscmp(name, L".") != 0 && wcscmp(name, L"..") != 0 &&
            (wanted == nullptr || wanted(name))) {
            visit(name, context);
        }
        more = FindNextFileW(search, &found) != 0;
    }
    FindClose(search);
    return !more;
}

void platform_for_each_own_directory(const wchar_t *path,
                                     void (*visit)(const wchar_t *name, void *context),
                                     void *context) {
    PLATFORM_STAND_IN(for_each_own_directory, (path, visit, context));
    platform_system_only one_call;
    platform_for_some_own_directories(path, SIZE_MAX, nullptr, visit, context);
}
