// Windows: libraries, child processes and console events.
#include "platform/platform.h"
#include "platform/stand_in.h"
#include "platform/win32/missing_dependency.h"
#include "platform/win32/windows_api.h"

// An empty string takes the current directory out of the search order used by later default
// library loads.
void platform_restrict_library_search(void) {
    SetDllDirectoryW(L"");
}

void *platform_load_library(const wchar_t *directory, const wchar_t *path) {
    PLATFORM_STAND_IN(load_library, (directory, path));
    // The cookie AddDllDirectory returns is not kept, so the directory stays in the user-directory
    // search for the rest of the process and is searched by the LOAD_LIBRARY_SEARCH_USER_DIRS flag
    // below.
    AddDllDirectory(directory);
    HMODULE library =
        LoadLibraryExW(path, nullptr,
                       LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS |
                           LOAD_LIBRARY_SEARCH_SYSTEM32);
    // The error is read at once, because the probing loads in note_missing_dependency would
    // overwrite it before it is saved.
    long error = static_cast<long>(GetLastError());
    // Cleared on every call, so a name found for an earlier library never stands beside a later
    // success or a different error.
    platform_missing_dependency[0] = 0;
    // ERROR_MOD_NOT_FOUND for a file that exists means one of its imports is missing; when the
    // file itself is absent, the same error is about the file, and there is nothing to look up.
    if (library == nullptr && error == ERROR_MOD_NOT_FOUND &&
        GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) {
        note_missing_dependency(path);
    }
    if (library == nullptr) {
        platform_saved_error = error;
    }
    return reinterpret_cast<void *>(library);
}

void *platform_find_symbol(void *library, const char *name) {
    PLATFORM_STAND_IN(find_symbol, (library, name));
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

const bool platform_child_takes_command_line = true;

platform_child platform_start_child(const wchar_t *application, wchar_t *command_line) {
    PLATFORM_STAND_IN(start_child, (application, command_line));
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    // With inheritance set to TRUE in CreateProcessW, this hands the child exactly the launcher's
    // own three standard handles.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION created = {};
    if (!CreateProcessW(application, command_line, nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS,
                        nullptr, nullptr, &startup, &created)) {
        platform_saved_error = static_cast<long>(GetLastError());
        return platform_no_child;
    }
    // Only the process handle is kept; it becomes the child value and is closed by
    // platform_release_child.
    CloseHandle(created.hThread);
    return reinterpret_cast<platform_child>(created.hProcess);
}

bool platform_wait_child(platform_child child, uint32_t milliseconds) {
    // UINT32_MAX means wait without limit; any other value is milliseconds. True only when the
    // child has ended; a timeout or a failed wait gives false.
    DWORD timeout = milliseconds == UINT32_MAX ? INFINITE : milliseconds;
    return WaitForSingleObject(reinterpret_cast<HANDLE>(child), timeout) == WAIT_OBJECT_0;
}

void platform_terminate_child(platform_child child) {
    TerminateProcess(reinterpret_cast<HANDLE>(child), 0);
}

uint32_t platform_release_child(platform_child child) {
    HANDLE process = reinterpret_cast<HANDLE>(child);
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code)) {
        // An exit code that cannot be read is reported as 1, a failure.
        code = 1;
    }
    CloseHandle(process);
    return code;
}

void platform_end_as_released_child(void) {}

// Handles are no small numbers that a closed stream leaves free.
void platform_close_filled_standard_streams(void) {}

wchar_t **platform_command_line_arguments(int *count) {
    PLATFORM_STAND_IN(command_line_arguments, (count));
    // A split that fails (no memory) is a child that cannot be started.
    wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), count);
    // On failure the count is zeroed, so a caller looping over the arguments sees none.
    if (arguments == nullptr) {
        platform_saved_error = static_cast<long>(GetLastError());
        *count = 0;
    }
    return arguments;
}

static int (*console_handler)(uint32_t type);

// Adapts the platform handler's int result and plain signature to the BOOL WINAPI form
// SetConsoleCtrlHandler expects.
static BOOL WINAPI console_trampoline(DWORD type) {
    return console_handler(type);
}

bool platform_register_console_handler(int (*handler)(uint32_t type),
                                       bool (*pass_on)(uint32_t event)) {
    PLATFORM_STAND_IN(register_console_handler, (handler, pass_on));
    (void)pass_on; // the console gives the child its events itself
    // Stored before the trampoline is registered, so an event arriving right after registration
    // already finds the handler.
    console_handler = handler;
    return SetConsoleCtrlHandler(console_trampoline, TRUE) != 0;
}

void platform_pass_event_to_child(platform_child child, uint32_t event) {
    (void)child, (void)event; // never called: nothing is passed on by hand
}
