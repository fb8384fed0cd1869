// Windows: paths, executables, files and directories.
#include "platform/platform.h"
#include "platform/stand_in.h"
#include "platform/win32/windows_api.h"
#include "platform/end_process.h"

#include <new> // std::nothrow
#include <stdlib.h>
#include <wchar.h>

// A null module names the running executable; the answer is the number of characters written, and
// a path that had to be cut returns capacity, which callers must treat as not fitting.
size_t platform_own_executable_path(wchar_t *out, size_t capacity) {
    PLATFORM_STAND_IN(own_executable_path, (out, capacity));
    return GetModuleFileNameW(nullptr, out, static_cast<DWORD>(capacity));
}

size_t platform_started_path(const wchar_t *argv0, wchar_t *out, size_t capacity) {
    PLATFORM_STAND_IN(started_path, (argv0, out, capacity));
    // The module path keeps the links and the form the image was started by.
    size_t length = GetModuleFileNameW(nullptr, out, static_cast<DWORD>(capacity));
    // A cut path comes back with length equal to capacity and is turned into 0; argv0 is not used
    // on Windows.
    return length < capacity ? length : 0;
}

size_t platform_process_image_path(uint32_t pid, wchar_t *out, size_t capacity) {
    PLATFORM_STAND_IN(process_image_path, (pid, out, capacity));
    // Without these rights the open fails and the answer is 0, as for a process that has ended.
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (process == nullptr) {
        return 0;
    }
    DWORD length = K32GetModuleFileNameExW(process, nullptr, out, static_cast<DWORD>(capacity));
    CloseHandle(process);
    // A path that had to be cut names another file: not the same executable.
    return length + 1 >= capacity ? 0 : length;
}

typedef DWORD(WINAPI *final_path_function)(HANDLE, LPWSTR, DWORD, DWORD);

bool platform_final_path(wchar_t *path, size_t capacity) {
    PLATFORM_STAND_IN(final_path, (path, capacity));
    // Access 0 only opens the file to name it, and full sharing keeps the open from failing
    // against other holders.
    HANDLE file = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    // The function is found by name at run time, so a system without it still runs: the path is
    // then left as given and the answer is still true.
    HMODULE kernel = GetModuleHandleA("Kernel32.dll");
    auto query = reinterpret_cast<final_path_function>(
        reinterpret_cast<void *>(GetProcAddress(kernel, "GetFinalPathNameByHandleW")));
    if (query != nullptr) {
        // A failed query (length 0) leaves the buffer as it was: write into a copy.
        wchar_t *final = static_cast<wchar_t *>(malloc(capacity * sizeof(wchar_t)));
        if (final == nullptr) {
            platform_end_process(platform_end_abort);
        }
        DWORD length = query(file, final, static_cast<DWORD>(capacity), 0);
        CloseHandle(file);
        // A return of capacity or more is the size needed, so a final path longer than the buffer
        // ends the process instead of being cut.
        if (length >= capacity) {
            platform_end_process(platform_end_abort);
        }
        // A failed query keeps path as given and the call still reports true.
        if (length != 0) {
            wmemcpy(path, final, length + 1);
        }
        free(final);
    } else {
        CloseHandle(file);
    }
    return true;
}

size_t platform_short_path(const wchar_t *path, wchar_t *out, size_t capacity) {
    PLATFORM_STAND_IN(short_path, (path, out, capacity));
    // The answer is the length written, 0 on failure, or the size needed when out is too small, so
    // callers compare it with capacity.
    return GetShortPathNameW(path, out, static_cast<DWORD>(capacity));
}

size_t platform_full_path(const wchar_t *path, wchar_t *out, size_t capacity) {
    PLATFORM_STAND_IN(full_path, (path, out, capacity));
    // Same convention as the short path: a result not below capacity means out was too small.
    return GetFullPathNameW(path, static_cast<DWORD>(capacity), out, nullptr);
}

platform_path_kind platform_path_kind_of(const wchar_t *path) {
    PLATFORM_STAND_IN(path_kind_of, (path));
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return platform_path_none;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? platform_path_directory : platform_path_other;
}

bool platform_create_directory(const wchar_t *path) {
    PLATFORM_STAND_IN(create_directory, (path));
    if (CreateDirectoryW(path, nullptr)) {
        return true;
    }
    DWORD error = GetLastError();
    platform_saved_error = static_cast<long>(error);
    // ERROR_ALREADY_EXISTS counts as done, but the error is still saved for a caller that wants
    // it.
    return error == ERROR_ALREADY_EXISTS;
}

// The user's own temporary folders are not checked for owners here; a path that
// is no directory at all is told apart, so that a run whose folder is gone says so.
bool platform_is_private_directory(const wchar_t *path) {
    PLATFORM_STAND_IN(is_private_directory, (path));
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        platform_saved_error = static_cast<long>(GetLastError());
        return false;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        // ERROR_DIRECTORY is saved so that the message tells a path that is no directory apart
        // from one that is missing.
        platform_saved_error = ERROR_DIRECTORY;
        return false;
    }
    return true;
}

namespace {
// Carries body and argument through the single pointer CreateThread passes; the new thread owns
// the block.
struct thread_start {
    void (*body)(void *);
    void *argument;
};
} // namespace

static DWORD WINAPI run_thread_body(void *start) {
    // Copied, then freed before body runs, so a body that never returns does not keep the block
    // alive.
    thread_start copy = *static_cast<thread_start *>(start);
    delete static_cast<thread_start *>(start);
    copy.body(copy.argument);
    return 0;
}

// A detached thread: its handle is closed at once, the thread runs on.
static bool start_detached_thread(void (*body)(void *), void *argument) {
    thread_start *start = new (std::nothrow) thread_start{body, argument};
    if (start == nullptr) {
        return false;
    }
    HANDLE thread = CreateThread(nullptr, 0, run_thread_body, start, 0, nullptr);
    if (thread == nullptr) {
        delete start;
        return false;
    }
    // Closing the handle only drops this reference: the thread runs on, and nobody can wait for it
    // or read its exit code.
    CloseHandle(thread);
    return true;
}

// The writer body takes no argument, so it waits here until run_writer_body reads it on the new
// thread.
static void (*writer_body)(void);

static void run_writer_body(void *) {
    writer_body();
}

bool platform_start_writer_thread(void (*body)(void)) {
    PLATFORM_STAND_IN(start_writer_thread, (body));
    writer_body = body;
    return start_detached_thread(run_writer_body, nullptr);
}

bool platform_start_decoder_thread(void (*body)(void *), void *argument) {
    PLATFORM_STAND_IN(start_decoder_thread, (body, argument));
    return start_detached_thread(body, argument);
}

unsigned platform_processor_count(void) {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    // Never 0, so a caller that divides work by the count always has at least one share.
    return system.dwNumberOfProcessors > 0 ? system.dwNumberOfProcessors : 1;
}

platform_file platform_create_file(const wchar_t *path) {
    PLATFORM_STAND_IN(create_file, (path));
    // CREATE_ALWAYS empties an existing file or makes a new one, and the handle shares only write
    // access with other openers.
    HANDLE file =
        CreateFileW(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        platform_saved_error = static_cast<long>(GetLastError());
        return platform_no_file;
    }
    return reinterpret_cast<platform_file>(file);
}

bool platform_write_file(platform_file file, const void *data, size_t size) {
    PLATFORM_STAND_IN(write_file, (file, data, size));
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(file), data, static_cast<DWORD>(size), &written,
                   nullptr)) {
        platform_saved_error = static_cast<long>(GetLastError());
        return false;
    }
    return true;
}

void platform_close_file(platform_file file) {
    PLATFORM_STAND_IN(close_file, (file));
    CloseHandle(reinterpret_cast<HANDLE>(file));
}

void platform_remove_tree(const wchar_t *path) {
    PLATFORM_STAND_IN(remove_tree, (path));
    // The request is a list of exactly one path: its text, a NUL and a second NUL.
    size_t length = wcslen(path);
    wchar_t *from = static_cast<wchar_t *>(calloc(length + 2, sizeof(wchar_t)));
    if (from == nullptr) {
        return;
    }
    wmemcpy(from, path, length);
    SHFILEOPSTRUCTW request = {};
    request.hwnd = nullptr;
    request.wFunc = FO_DELETE;
    request.pFrom = from;
    request.pTo = L"";
    // Silent, with no confirmation and no error dialogs, so nothing waits for a user; without
    // FOF_ALLOWUNDO the tree is deleted outright, and the result is not passed on to the caller.
    request.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    request.fAnyOperationsAborted = FALSE;
    request.hNameMappings = nullptr;
    request.lpszProgressTitle = L"";
    SHFileOperationW(&request);
    free(from);
}

bool platform_file_size(const wchar_t *path, uint64_t *size, uint64_t *identity) {
    PLATFORM_STAND_IN(file_size, (path, size, identity));
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) {
        platform_saved_error = static_cast<long>(GetLastError());
        return false;
    }
    // Directories and reparse points, links among them, are refused with ERROR_INVALID_PARAMETER,
    // so only plain files report a size.
    if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        platform_saved_error = ERROR_INVALID_PARAMETER;
        return false;
    }
    *size = static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    *identity = 0;
    return true;
}

void *platform_read_file(const wchar_t *path, size_t limit, size_t *size) {
    PLATFORM_STAND_IN(read_file, (path, limit, size));
    // Sharing every access: a reader (another run's sweep looking at a marker) must
    // never make the file's own writer fail; what it reads half-written it refuses.
    HANDLE file =
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        platform_saved_error = static_cast<long>(GetLastError());
        return nullptr;
    }
    LARGE_INTEGER length;
    char *data = nullptr;
    // The size is checked against limit before anything is allocated, and FILE_TYPE_DISK leaves
    // out pipes and devices; either refusal gives null without reading.
    if (GetFileSizeEx(file, &length) && static_cast<uint64_t>(length.QuadPart) <= limit &&
        GetFileType(file) == FILE_TYPE_DISK) {
        size_t total = static_cast<size_t>(length.QuadPart);
        // One spare byte past the data, left for a caller that wants to terminate it as text.
        data = static_cast<char *>(malloc(total + 1));
        size_t done = 0;
        while (data != nullptr && done < total) {
            DWORD got = 0;
            // ReadFile takes a DWORD count, so the file is read in pieces of at most 2^30 bytes: a
            // 3 GiB file takes three full reads, and a read that gets 0 bytes (the file shrank
            // meanwhile) fails the whole call.
            DWORD want = total - done > 1u << 30 ? 1u << 30 : static_cast<DWORD>(total - done);
            if (!ReadFile(file, data + done, want, &got, nullptr) || got == 0) {
                platform_saved_error = static_cast<long>(GetLastError());
                free(data);
                data = nullptr;
                break;
            }
            done += got;
        }
        *size = total;
    }
    CloseHandle(file);
    return data;
}

bool platform_trusted_folder(wchar_t *path, size_t capacity) {
    PLATFORM_STAND_IN(trusted_folder, (path, capacity));
    // Answers true and leaves path as it was.
    return true; // the folders of the user's profile are the user's
}

// The entries of the directory at path through a handle that shares delete access:
// the directory may be held for its move, which keeps out every other opener
// (FindFirstFileW among them).
static void for_each_entry(const wchar_t *path,
                           void (*visit)(const FILE_FULL_DIR_INFO &entry, const wchar_t *path,
                                         bool *done),
                           bool *done) {
    // FILE_LIST_DIRECTORY is the right the entry query needs, and FILE_FLAG_BACKUP_SEMANTICS is
    // what lets CreateFileW open a directory at all.
    HANDLE directory = CreateFileW(path, FILE_LIST_DIRECTORY,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (directory == INVALID_HANDLE_VALUE) {
        platform_saved_error = static_cast<long>(GetLastError());
        *done = false;
        return;
    }
    // Room for many entries at once, DWORD-aligned as the call requires; one for
    // each level, the walk being recursive.
    enum : DWORD { buffer_size = 65536 };
    DWORD *buffer = static_cast<DWORD *>(malloc(buffer_size));
    if (buffer == nullptr) {
        CloseHandle(directory);
        *done = false;
        return;
    }
    // Each call returns the next batch after the last one read; the loop stops at the first failed
    // call, the end of the entries included, and that failure leaves done as it was.
    while (GetFileInformationByHandleEx(directory, FileFullDirectoryInfo, buffer, buffer_size)) {
        const unsigned char *at = reinterpret_cast<const unsigned char *>(buffer);
        for (;;) {
            const FILE_FULL_DIR_INFO &entry = *reinterpret_cast<const FILE_FULL_DIR_INFO *>(at);
            visit(entry, path, done);
            // 0 marks the batch's last entry; any other offset is the distance in bytes to the
            // next one.
            if (entry.NextEntryOffset == 0) {
                break;
            }
            at += entry.NextEntryOffset;
        }
    }
    free(buffer);
    CloseHandle(directory);
}

static void make_entry_read_only(const FILE_FULL_DIR_INFO &found, const wchar_t *path, bool *done) {
    size_t name_length = found.FileNameLength / sizeof(wchar_t), length = wcslen(path);
    const wchar_t *name = found.FileName;
    // Skips the . and .. entries and every reparse point, so the walk never follows a link or
    // junction out of the tree.
    if ((name_length == 1 && name[0] == L'.') ||
        (name_length == 2 && name[0] == L'.' && name[1] == L'.') ||
        (found.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return;
    }
    // The names are not terminated and FileNameLength counts bytes (10 bytes is 5 characters), so
    // the block holds path, a backslash, the name and a terminator.
    wchar_t *entry = static_cast<wchar_t *>(malloc((length + name_length + 2) * sizeof(wchar_t)));
    if (entry == nullptr) {
        *done = false;
        return;
    }
    wmemcpy(entry, path, length);
    entry[length] = L'\\';
    wmemcpy(entry + length + 1, name, name_length);
    entry[length + 1 + name_length] = 0;
    // A folder's read-only attribute keeps nothing out on Windows: its files carry it.
    if ((found.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        // Recursion, each level with its own 64 KiB buffer; a failure below clears done but the
        // walk goes on with the remaining entries.
        for_each_entry(entry, make_entry_read_only, done);
    } else if (!SetFileAttributesW(entry, found.FileAttributes | FILE_ATTRIBUTE_READONLY)) {
        platform_saved_error = static_cast<long>(GetLastError());
        *done = false;
    }
    free(entry);
}

bool platform_make_read_only(const wchar_t *path) {
    PLATFORM_STAND_IN(make_read_only, (path));
    bool done = true;
    // done starts true and any entry that fails clears it; a directory that cannot be opened at
    // all also gives false.
    for_each_entry(path, make_entry_read_only, &done);
    return done;
}

bool platform_last_used(const wchar_t *path, int64_t *time) {
    PLATFORM_STAND_IN(last_used, (path, time));
    WIN32_FILE_ATTRIBUTE_DATA data;
    // The last write time is given in FILETIME units, the scale platform_system_time uses, so the
    // two compare directly.
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) {
        platform_saved_error = static_cast<long>(GetLastError());
        return false;
    }
    *time = static_cast<int64_t>(static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 |
                                 data.ftLastWriteTime.dwLowDateTime);
    return true;
}

bool platform_mark_used(const wchar_t *path) {
    PLATFORM_STAND_IN(mark_used, (path));
    // Attributes only: a directory that other runs hold shares this much.
    HANDLE directory = CreateFileW(
        path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (directory == INVALID_HANDLE_VALUE) {
        platform_saved_error = static_cast<long>(GetLastError());
        return false;
    }
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // Only the last write time is set, the two null arguments leaving creation and access times
    // alone; platform_last_used reads this value back.
    bool marked = SetFileTime(directory, nullptr, nullptr, &now) != 0;
    if (!marked) {
        platform_saved_error = static_cast<long>(GetLastError());
    }
    CloseHandle(directory);
    return marked;
}
