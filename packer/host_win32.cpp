/*
 * Implements the packer's host layer on Windows. The rest of the packer works in UTF-8, so each
 * path goes through wide() into the wide Win32 and CRT calls, and each name that comes back goes
 * through narrow(). wmain converts the wide command line before packer_main runs. Failed file
 * operations report through errno, which last_errno maps from GetLastError. hold_folder,
 * create_file_below and release_folder work as a set: a held folder pins the directory chain while
 * files are created beneath it, and each held_folder must be released once.
 */
#include "packer/host.h"

#include <windows.h>

#include <errno.h>
#include <fcntl.h> // _O_WRONLY, _O_BINARY
#include <io.h>
#include <stdlib.h>
#include <sys/stat.h>

// Both backslash and forward slash count, since Windows paths accept either.
const char host_path_separators[] = "\\/";

namespace {

std::wstring wide(const std::string &text) {
    // With length -1 the count includes the terminator, so units is the length plus one. On
    // failure it is 0, and the buffer still gets one unit so that the resize below leaves an empty
    // string.
    int units = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(units > 0 ? static_cast<size_t>(units) : 1, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], units);
    // Drops the terminator the conversion wrote: "ab" needs 3 units and keeps 2.
    out.resize(out.size() - 1);
    return out;
}

std::string narrow(const wchar_t *text) {
    // Same sizing as wide(): the count includes the terminating byte, and a failed count still
    // leaves a one-byte buffer.
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(bytes > 0 ? static_cast<size_t>(bytes) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], bytes, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

// errno for the last Windows error of a file operation.
int last_errno(void) {
    // Codes other than not-found and already-exists all become EACCES, so callers can tell only
    // these three cases apart.
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT
           : error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS  ? EEXIST
                                                                          : EACCES;
}

} // namespace

// The arguments as UTF-8, whatever the system's code page.
int wmain(int argc, wchar_t **argv) {
    std::vector<std::string> texts;
    for (int i = 0; i < argc; ++i) {
        texts.push_back(narrow(argv[i]));
    }
    // The pointers borrow the buffers held in texts, so texts must outlive packer_main.
    std::vector<char *> pointers;
    for (std::string &text : texts) {
        pointers.push_back(&text[0]);
    }
    // A null entry ends the array, matching the argv[argc] convention.
    pointers.push_back(nullptr);
    return packer_main(argc, pointers.data());
}

path_info inspect_path(const std::string &path, bool follow) {
    path_info result;
    WIN32_FILE_ATTRIBUTE_DATA data;
    // GetFileAttributesEx reports a reparse point's own attributes rather than its target's.
    if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) {
        result.error = last_errno();
        return result;
    }
    // Without follow, a symlink or junction is reported as a link, with no size.
    if (!follow && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        result.kind = path_kind::link;
        return result;
    }
    if (follow && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // With follow, _wstat64 resolves the target to give its kind and size.
        struct _stat64 info;
        if (_wstat64(wide(path).c_str(), &info) != 0) {
            result.error = errno;
            return result;
        }
        result.kind = (info.st_mode & _S_IFDIR) ? path_kind::directory : path_kind::file;
        result.size = static_cast<uint64_t>(info.st_size);
        return result;
    }
    result.kind =
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? path_kind::directory : path_kind::file;
    // The size is built from two 32-bit halves: high 1 and low 16 give 4294967312.
    result.size = static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    return result;
}

// Names are appended to names, not replacing it, in the order the file system returns them.
bool list_directory(const std::string &dir, std::vector<std::string> &names, std::string &error) {
    WIN32_FIND_DATAW found;
    // The \* pattern matches every entry in dir.
    HANDLE search = FindFirstFileW(wide(dir + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        error = dir + ": cannot read directory (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    do {
        std::string name = narrow(found.cFileName);
        // The . and .. entries are skipped.
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return true;
}

std::string real_path(const std::string &path) {
    // Opens with no access rights and full sharing, so only the name is resolved. Backup semantics
    // lets folders open too.
    HANDLE handle =
        CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Any failure returns an empty string.
        return "";
    }
    // 32768 units is the longest extended-length path. A result that would not fit is treated as
    // failure.
    wchar_t buffer[32768];
    DWORD length = GetFinalPathNameByHandleW(handle, buffer, 32768, VOLUME_NAME_DOS);
    CloseHandle(handle);
    if (length == 0 || length >= 32768) {
        return "";
    }
    std::string text = narrow(buffer);
    if (text.compare(0, 4, "\\\\?\\") == 0) {
        text.erase(0, 4);
    }
    // One separator, so that a path compares with the paths below it.
    for (char &c : text) {
        c = c == '\\' ? '/' : c;
    }
    return text;
}

FILE *open_file(const std::string &path, const char *mode) {
    // The mode string is converted too, since _wfopen takes a wide mode.
    return _wfopen(wide(path).c_str(), wide(mode).c_str());
}

// path has no trailing separator and is the base for paths built below the folder. handle is the
// open directory from hold_folder_at, and release_folder closes it.
struct held_folder {
    std::string path;
    HANDLE handle;
};

namespace {

// The folder at path, made when missing, held open without delete sharing, so that
// it can be neither renamed nor removed (nor can any folder above it) while it is
// held; never a reparse point (a symbolic link, a junction). Null with errno set.
HANDLE hold_folder_at(const std::string &path) {
    std::wstring name = wide(path);
    // A file of that name also gives ERROR_ALREADY_EXISTS. The directory check below rejects it.
    if (!CreateDirectoryW(name.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        errno = last_errno();
        return nullptr;
    }
    // Reading its entries makes the sharing count; attributes alone would not.
    HANDLE handle = CreateFileW(name.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // Opening the reparse point itself means a link is seen and refused, not followed.
    if (handle == INVALID_HANDLE_VALUE) {
        errno = last_errno();
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info;
    // Checks in order: unreadable information gives EACCES, a reparse point ELOOP, and a
    // non-directory ENOTDIR.
    int failure = !GetFileInformationByHandle(handle, &info)                    ? EACCES
                  : (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? ELOOP
                  : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0     ? ENOTDIR
                                                                                : 0;
    if (failure != 0) {
        CloseHandle(handle);
        errno = failure;
        return nullptr;
    }
    return handle;
}

} // namespace

held_folder *hold_folder(const std::string &dir) {
    std::string path = dir;
    // Trims trailing separators but never empties the path and keeps one right after a drive
    // colon. "C:\out\\" becomes "C:\out", while "C:\" stays, since "C:" alone names the drive's
    // current folder.
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\') &&
           path[path.size() - 2] != ':') {
        path.pop_back();
    }
    HANDLE handle = hold_folder_at(path);
    // The caller owns the result and must pass it to release_folder.
    return handle != nullptr ? new held_folder{path, handle} : nullptr;
}

void release_folder(held_folder *folder) {
    CloseHandle(folder->handle);
    delete folder;
}

// relative uses forward slashes. Each intermediate folder is made if missing and held. On failure,
// failed holds the part of relative that failed and errno gives the cause.
FILE *create_file_below(held_folder *folder, const std::string &relative, std::string &failed) {
    // Each folder on the way stays held until the file is open.
    std::vector<HANDLE> held;
    auto release = [&held] {
        for (HANDLE handle : held) {
            CloseHandle(handle);
        }
    };
    std::string path = folder->path;
    size_t start = 0;
    // For "a/b/f.bin" the loop holds folder\a and folder\a\b, and the file then goes to
    // folder\a\b\f.bin.
    for (size_t slash; (slash = relative.find('/', start)) != std::string::npos;
         start = slash + 1) {
        path += "\\" + relative.substr(start, slash - start);
        HANDLE handle = hold_folder_at(path);
        if (handle == nullptr) {
            // errno is kept across release so that the cause from hold_folder_at survives.
            int saved = errno;
            release();
            failed = relative.substr(0, slash);
            errno = saved;
            return nullptr;
        }
        held.push_back(handle);
    }
    path += "\\" + relative.substr(start);
    HANDLE file =
        CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    int failure = file == INVALID_HANDLE_VALUE ? last_errno() : 0;
    BY_HANDLE_FILE_INFORMATION info;
    if (failure == 0) {
        // A link gives ELOOP. A file with more hard links gives EMLINK, so writing cannot change
        // data seen under another name. SetEndOfFile at offset 0 truncates what an existing file
        // held.
        failure = !GetFileInformationByHandle(file, &info)                      ? EACCES
                  : (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? ELOOP
                  : info.nNumberOfLinks > 1                                     ? EMLINK
                  : !SetEndOfFile(file)                                         ? EACCES
                                                                                : 0;
    }
    // The folders are released once the file's fate is decided, whether it passed or not.
    release();
    // Once _open_osfhandle succeeds, the descriptor owns the handle. The cleanup below therefore
    // closes whichever layer holds it last.
    int fd = failure == 0 ? _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY)
                          : -1;
    FILE *stream = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
    if (stream == nullptr) {
        if (fd >= 0) {
            _close(fd);
        } else if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        }
        failed = relative;
        // A stream failure with no earlier cause reports EACCES.
        errno = failure != 0 ? failure : EACCES;
    }
    return stream;
}

// Windows has no executable mode bit, so this reports success without doing anything.
bool mark_executable(FILE *) {
    return true;
}

bool make_directory(const std::string &path) {
    return _wmkdir(wide(path).c_str()) == 0;
}

bool replace_file(const std::string &from, const std::string &to) {
    // MOVEFILE_REPLACE_EXISTING overwrites an existing file at to.
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return true;
    }
    errno = last_errno();
    return false;
}

bool remove_file(const std::string &path) {
    return _wunlink(wide(path).c_str()) == 0;
}

bool stderr_is_terminal(void) {
    return _isatty(2) != 0;
}

std::string own_executable_path(void) {
    wchar_t path[32768];
    DWORD length = GetModuleFileNameW(nullptr, path, 32768);
    // Falls back to "." when the name is unavailable or too long.
    return length == 0 || length >= 32768 ? "." : narrow(path);
}

uint64_t open_file_size(FILE *file) {
    __int64 size = _filelengthi64(_fileno(file));
    // _filelengthi64 gives -1 on error. That and an empty file both report 0.
    return size > 0 ? static_cast<uint64_t>(size) : 0;
}

bool read_file_range(FILE *file, uint64_t offset, size_t count, std::string &out) {
    // out is sized first so that fread fills it in place. A failed seek or short read returns
    // false with out still count bytes long.
    out.assign(count, '\0');
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0 &&
           fread(&out[0], 1, count, file) == count;
}

uint64_t physical_memory_size(void) {
    MEMORYSTATUSEX status;
    // GlobalMemoryStatusEx requires dwLength to be set before the call. A failed query reports 0.
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

std::vector<std::string> host_library_folders(bool windows_target) {
    // Where a MinGW-w64 installation (MSYS2's, say) keeps its runtime DLLs is on
    // the PATH of the shell that builds with it; Linux libraries are never kept here.
    std::vector<std::string> folders;
    const wchar_t *path = _wgetenv(L"PATH");
    // Only Windows targets get folders, and an unset PATH gives none.
    if (!windows_target || path == nullptr) {
        return folders;
    }
    std::string text = narrow(path);
    size_t start = 0;
    while (start < text.size()) {
        // Splits on semicolons and skips empty entries: "C:\a;;C:\b" gives C:\a and C:\b.
        size_t end = text.find(';', start);
        // With npos the length argument takes the rest of the text as the last entry.
        std::string entry = text.substr(start, end == std::string::npos ? end : end - start);
        if (!entry.empty()) {
            folders.push_back(entry);
        }
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return folders;
}
