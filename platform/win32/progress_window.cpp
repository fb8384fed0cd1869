// Windows: the progress of a long start, in a small window of its own thread, while
// the main thread unpacks.
#include "platform/platform.h"
#include "platform/stand_in.h"
#include "platform/win32/user_interface.h"
#include "platform/win32/windows_api.h"

#include <atomic>
#include <wchar.h>

// Pixel layout of the area below any splash image, the timer period that refreshes the bar, and
// the limits on waiting for the window thread to open and to end.
enum : int {
    client_width = 380,
    client_height = 92,
    margin = 16,
    icon_size = 32,
    text_height = 20,
    bar_height = 18,
    refresh_milliseconds = 50,
    open_wait_milliseconds = 2000,
    close_wait_milliseconds = 2000,
};

// Shared between threads: the main thread writes position and closing, and the window thread's
// timer reads them. The window thread publishes the window handle for the main thread.
static const user_interface_functions *ui;
static wchar_t window_title[256];
// Room for the 255-character title, "Starting " (9), the ellipsis (1) and the terminator.
static wchar_t caption_text[256 + 16]; // "Starting", the title and an ellipsis
static std::atomic<uint32_t> position;
static std::atomic<bool> closing;
static std::atomic<HWND> window;
static HWND bar;
static HANDLE thread;
static HANDLE opened; // set once the window exists, or its thread has given up

static LRESULT CALLBACK window_procedure(HWND handle, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
    // Every 50 ms tick either tears the window down once closing is set, or copies the latest
    // permille into the bar, so the main thread never touches the window directly.
    case WM_TIMER:
        if (closing.load()) {
            ui->destroy_window(handle);
        } else {
            ui->send_message(bar, PBM_SETPOS, position.load(), 0);
        }
        return 0;
    case WM_CLOSE:
        // Only the launcher closes it: the run goes on whatever a click does.
        if (closing.load()) {
            ui->destroy_window(handle);
        }
        return 0;
    // Posting quit ends the message loop in window_thread, which then ends the thread.
    case WM_DESTROY:
        ui->post_quit_message(0);
        return 0;
    default:
        return ui->default_window_procedure(handle, message, w, l);
    }
}

// The size of the splash image that the packer wrote as bitmap 1; false when there
// is none.
static bool splash_size(HINSTANCE instance, int *width, int *height) {
    // Resource type 2 is RT_BITMAP; the header read is the one at the start of the packed bitmap
    // data.
    HRSRC found = FindResourceW(instance, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(2));
    HGLOBAL loaded = found != nullptr ? LoadResource(instance, found) : nullptr;
    const BITMAPINFOHEADER *header =
        loaded != nullptr ? static_cast<const BITMAPINFOHEADER *>(LockResource(loaded)) : nullptr;
    if (header == nullptr || SizeofResource(instance, found) < sizeof *header) {
        return false;
    }
    *width = header->biWidth;
    *height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
    return true;
}

static HWND create_controls(HINSTANCE instance, HICON icon) {
    // If the work area cannot be read, the window is centred on an assumed 800x600.
    RECT area = {0, 0, 800, 600};
    ui->system_parameters_info(SPI_GETWORKAREA, 0, &area, 0);
    const DWORD style = WS_POPUP | WS_CAPTION | WS_BORDER;
    int splash_width = 0, splash_height = 0;
    bool splash = splash_size(instance, &splash_width, &splash_height);
    // For example, a 500-wide splash makes the inner width 500, with the image at x 0; a 300-wide
    // splash leaves it at 380, with the image at x (380-300)/2 = 40.
    int inner_width = splash_width > client_width ? splash_width : client_width;
    // The caption and border come on top of the client area.
    int width = inner_width + 2 * ui->system_metrics(SM_CXFIXEDFRAME);
    int height = splash_height + client_height + ui->system_metrics(SM_CYCAPTION) +
                 2 * ui->system_metrics(SM_CYFIXEDFRAME);
    HWND handle = ui->create_window(WS_EX_APPWINDOW, L"onefile_progress", window_title, style,
                                    area.left + (area.right - area.left - width) / 2,
                                    area.top + (area.bottom - area.top - height) / 2, width, height,
                                    nullptr, nullptr, instance, nullptr);
    if (handle == nullptr) {
        return nullptr;
    }
    if (splash) {
        HWND image = ui->create_window(0, L"STATIC", nullptr, WS_CHILD | WS_VISIBLE | SS_BITMAP,
                                       (inner_width - splash_width) / 2, 0, splash_width,
                                       splash_height, handle, nullptr, instance, nullptr);
        HANDLE bitmap = ui->load_image(instance, MAKEINTRESOURCEW(1), IMAGE_BITMAP, 0, 0, 0);
        if (image != nullptr && bitmap != nullptr) {
            ui->send_message(image, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
        }
    }
    // With no splash, top is 16 and left is 16+32+16 = 64, so the caption and bar are 380-64-16 =
    // 300 wide.
    int top = splash_height + margin;
    HWND picture = ui->create_window(0, L"STATIC", nullptr, WS_CHILD | WS_VISIBLE | SS_ICON, margin,
                                     top, icon_size, icon_size, handle, nullptr, instance, nullptr);
    if (picture != nullptr && icon != nullptr) {
        ui->send_message(picture, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
    }
    int left = 2 * margin + icon_size;
    ui->create_window(0, L"STATIC", caption_text, WS_CHILD | WS_VISIBLE | SS_LEFT, left, top,
                      inner_width - left - margin, text_height, handle, nullptr, instance, nullptr);
    bar = ui->create_window(0, PROGRESS_CLASSW, nullptr, WS_CHILD | WS_VISIBLE, left,
                            top + icon_size + 8, inner_width - left - margin, bar_height, handle,
                            nullptr, instance, nullptr);
    if (bar != nullptr) {
        // The range 0 to 1000 matches the permille given to platform_set_progress_window.
        ui->send_message(bar, PBM_SETRANGE32, 0, 1000);
    }
    return handle;
}

static DWORD WINAPI window_thread(void *) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    if (ui->init_common_controls != nullptr) {
        INITCOMMONCONTROLSEX classes = {sizeof classes, ICC_PROGRESS_CLASS};
        ui->init_common_controls(&classes);
    }
    // The launcher's own icon group (id 1), as the packer wrote it.
    HICON icon = static_cast<HICON>(
        ui->load_image(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, icon_size, icon_size, 0));
    HICON small_icon = static_cast<HICON>(ui->load_image(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                         ui->system_metrics(SM_CXSMICON),
                                                         ui->system_metrics(SM_CYSMICON), 0));
    WNDCLASSEXW type = {};
    type.cbSize = sizeof type;
    type.lpfnWndProc = window_procedure;
    type.hInstance = instance;
    type.hIcon = icon;
    type.hIconSm = small_icon;
    type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    type.lpszClassName = L"onefile_progress";
    // If the class fails to register, no window is made and the thread gives up below.
    HWND handle = ui->register_class(&type) != 0 ? create_controls(instance, icon) : nullptr;
    // The handle is stored before the event is set, so the opener, once woken, reads the final
    // answer.
    window.store(handle);
    SetEvent(opened);
    if (handle == nullptr) {
        return 1;
    }
    ui->show_window(handle, SW_SHOWNORMAL);
    ui->set_timer(handle, 1, refresh_milliseconds, nullptr);
    MSG message;
    while (ui->get_message(&message, nullptr, 0, 0) > 0) {
        ui->translate_message(&message);
        ui->dispatch_message(&message);
    }
    // Cleared when the loop ends, so a later close posts nothing to a destroyed window.
    window.store(nullptr);
    return 0;
}

bool platform_open_progress_window(const wchar_t *title) {
    PLATFORM_STAND_IN(open_progress_window, (title));
    // The thread handle is never cleared, so only one window can be opened per run, even after it
    // is closed.
    if (thread != nullptr || !windows_reach_a_person()) {
        return false;
    }
    ui = user_interface();
    // A title longer than the window could show is cut: it is only shown.
    size_t length = wcslen(title);
    const size_t room = sizeof window_title / sizeof *window_title - 1;
    length = length < room ? length : room;
    wmemcpy(window_title, title, length);
    window_title[length] = 0;
    wcscpy(caption_text, L"Starting ");
    wcscat(caption_text, window_title);
    wcscat(caption_text, L"\x2026");
    // Manual reset: the event stays signalled, so a wait that comes after the thread has already
    // set it still returns at once.
    opened = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (opened == nullptr) {
        return false;
    }
    thread = CreateThread(nullptr, 0, window_thread, nullptr, 0, nullptr);
    if (thread == nullptr) {
        return false;
    }
    // A thread that has not said within the wait is taken as showing the window:
    // closing it still works through the flag its timer reads.
    if (WaitForSingleObject(opened, open_wait_milliseconds) == WAIT_OBJECT_0 &&
        window.load() == nullptr) {
        return false;
    }
    return true;
}

void platform_set_progress_window(uint32_t permille) {
    // The bar shows this at the next timer tick, up to 50 ms later.
    position.store(permille);
}

void platform_close_progress_window(bool wait) {
    if (thread == nullptr) {
        return;
    }
    // The flag is set before WM_CLOSE is posted, so the procedure destroys the window. A window
    // not made yet is torn down by its first timer tick instead.
    closing.store(true);
    HWND handle = window.load();
    if (handle != nullptr) {
        ui->post_message(handle, WM_CLOSE, 0, 0);
    }
    if (wait) {
        // The wait is bounded, so a hung window thread delays the exit by at most two seconds.
        WaitForSingleObject(thread, close_wait_milliseconds);
    }
}

bool platform_error_stream_is_terminal(void) {
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console handle; a redirected file or pipe makes it fail.
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int platform_terminal_columns(void) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        return 0;
    }
    // The window's coordinates are inclusive, hence the +1; for example, Left 0 and Right 119 give
    // 120 columns.
    return info.srWindow.Right - info.srWindow.Left + 1;
}
