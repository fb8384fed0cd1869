// Windows: an error line that its standard handle cannot carry, shown to a person.
#include "platform/platform.h"
#include "platform/win32/user_interface.h"
#include "platform/win32/windows_api.h"

#include <stdlib.h>

// A handle that is missing, or that no longer names anything (closed by whoever
// started the run), loses what is written to it.
static bool handle_reaches_somewhere(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    SetLastError(NO_ERROR);
    return GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

void platform_show_message(platform_standard_stream stream, const char *line,
                           const wchar_t *title) {
    DWORD which = stream == platform_standard_error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
    if (handle_reaches_somewhere(which) || !windows_reach_a_person()) {
        return;
    }
    // The box must not sit behind the progress window it ends.
    platform_close_progress_window(true);
    int length = MultiByteToWideChar(CP_UTF8, 0, line, -1, nullptr, 0);
    wchar_t *wide = length > 0 ? static_cast<wchar_t *>(malloc(length * sizeof(wchar_t))) : nullptr;
    if (wide == nullptr || MultiByteToWideChar(CP_UTF8, 0, line, -1, wide, length) == 0) {
        free(wide);
        return;
    }
    const user_interface_functions *ui = user_interface();
    ui->message_box(nullptr, wide, title != nullptr && title[0] != 0 ? title : nullptr,
                    MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
    free(wide);
}
