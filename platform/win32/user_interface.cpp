/*
 * Resolves the user32 window functions, and comctl32's InitCommonControlsEx, at run time from the
 * system directory into one shared table, and decides whether a window could be seen by a person.
 * user_interface fills the table once, on whichever thread asks first, and from then on hands
 * every caller the same table, or null if loading failed. windows_reach_a_person checks the
 * image's subsystem and the session before it loads the table, and only then asks the window
 * station whether it is visible.
 */
#include "platform/win32/user_interface.h"

#include <mutex>

// GetProcAddress returns a generic FARPROC; casting it through void* gives the exact pointer type
// of the field, which is null when the name is not exported.
template <typename function> static void find(HMODULE module, const char *name, function &out) {
    out = reinterpret_cast<function>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

// Filled only inside load_functions, which runs once; callers reach it through user_interface, and
// only after every required entry was found.
static user_interface_functions functions;

// Neither module is ever freed, so the addresses kept in the table stay valid for the life of the
// process.
static bool load_functions(void) {
    HMODULE user32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (user32 == nullptr) {
        return false;
    }
    find(user32, "MessageBoxW", functions.message_box);
    find(user32, "GetProcessWindowStation", functions.process_window_station);
    find(user32, "GetUserObjectInformationW", functions.user_object_information);
    find(user32, "RegisterClassExW", functions.register_class);
    find(user32, "CreateWindowExW", functions.create_window);
    find(user32, "DefWindowProcW", functions.default_window_procedure);
    find(user32, "DestroyWindow", functions.destroy_window);
    find(user32, "GetMessageW", functions.get_message);
    find(user32, "TranslateMessage", functions.translate_message);
    find(user32, "DispatchMessageW", functions.dispatch_message);
    find(user32, "PostMessageW", functions.post_message);
    find(user32, "SendMessageW", functions.send_message);
    find(user32, "PostQuitMessage", functions.post_quit_message);
    find(user32, "SetTimer", functions.set_timer);
    find(user32, "LoadImageW", functions.load_image);
    find(user32, "GetSystemMetrics", functions.system_metrics);
    find(user32, "ShowWindow", functions.show_window);
    find(user32, "SystemParametersInfoW", functions.system_parameters_info);
    // Version 6 of the common controls, which the launcher's manifest asks for.
    HMODULE comctl32 = LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (comctl32 != nullptr) {
        find(comctl32, "InitCommonControlsEx", functions.init_common_controls);
    }
    // init_common_controls is left out, so a missing comctl32 leaves it null without failing the
    // load.
    const void *needed[] = {
        reinterpret_cast<void *>(functions.message_box),
        reinterpret_cast<void *>(functions.process_window_station),
        reinterpret_cast<void *>(functions.user_object_information),
        reinterpret_cast<void *>(functions.register_class),
        reinterpret_cast<void *>(functions.create_window),
        reinterpret_cast<void *>(functions.default_window_procedure),
        reinterpret_cast<void *>(functions.destroy_window),
        reinterpret_cast<void *>(functions.get_message),
        reinterpret_cast<void *>(functions.translate_message),
        reinterpret_cast<void *>(functions.dispatch_message),
        reinterpret_cast<void *>(functions.post_message),
        reinterpret_cast<void *>(functions.send_message),
        reinterpret_cast<void *>(functions.post_quit_message),
        reinterpret_cast<void *>(functions.set_timer),
        reinterpret_cast<void *>(functions.load_image),
        reinterpret_cast<void *>(functions.system_metrics),
        reinterpret_cast<void *>(functions.show_window),
        reinterpret_cast<void *>(functions.system_parameters_info),
    };
    for (const void *function : needed) {
        if (function == nullptr) {
            return false;
        }
    }
    return true;
}

const user_interface_functions *user_interface(void) {
    static std::once_flag once;
    static bool loaded;
    // call_once also makes threads that call at the same time wait for the first load, and a
    // failed load is remembered and never tried again.
    std::call_once(once, [] { loaded = load_functions(); });
    return loaded ? &functions : nullptr;
}

static bool built_for_windows(void) {
    const unsigned char *image = reinterpret_cast<const unsigned char *>(GetModuleHandleW(nullptr));
    const IMAGE_DOS_HEADER *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(image);
    // The process's own image is mapped at the module handle of null; e_lfanew is the offset from
    // that base to the NT headers, whose optional header records the subsystem chosen at link
    // time.
    const IMAGE_NT_HEADERS *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(image + dos->e_lfanew);
    return nt->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI;
}

bool windows_reach_a_person(void) {
    if (!built_for_windows()) {
        return false;
    }
    DWORD session = 0;
    // A failed session lookup is treated like session 0.
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session) || session == 0) {
        return false;
    }
    const user_interface_functions *ui = user_interface();
    if (ui == nullptr) {
        return false;
    }
    HWINSTA station = ui->process_window_station();
    USEROBJECTFLAGS flags = {};
    return station != nullptr &&
           ui->user_object_information(station, UOI_FLAGS, &flags, sizeof flags, nullptr) &&
           (flags.dwFlags & WSF_VISIBLE) != 0;
}
