// user32 and comctl32, reached only when a window is to be shown: the launcher's
// image imports neither, so that a start that shows nothing pays nothing for them.
#pragma once

#include "platform/win32/windows_api.h"

#include <commctrl.h>

struct user_interface_functions {
    decltype(&MessageBoxW) message_box;
    decltype(&GetProcessWindowStation) process_window_station;
    decltype(&GetUserObjectInformationW) user_object_information;
    decltype(&RegisterClassExW) register_class;
    decltype(&CreateWindowExW) create_window;
    decltype(&DefWindowProcW) default_window_procedure;
    decltype(&DestroyWindow) destroy_window;
    decltype(&GetMessageW) get_message;
    decltype(&TranslateMessage) translate_message;
    decltype(&DispatchMessageW) dispatch_message;
    decltype(&PostMessageW) post_message;
    decltype(&SendMessageW) send_message;
    decltype(&PostQuitMessage) post_quit_message;
    decltype(&SetTimer) set_timer;
    decltype(&LoadImageW) load_image;
    decltype(&GetSystemMetrics) system_metrics;
    decltype(&ShowWindow) show_window;
    decltype(&SystemParametersInfoW) system_parameters_info;
    decltype(&InitCommonControlsEx) init_common_controls; // null: comctl32 missing
};

// The functions, loaded from the system directory on first use; null when user32
// cannot be loaded.
const user_interface_functions *user_interface(void);
// True when this launcher was built for the GUI subsystem (not --console) and a
// user sees its desktop: never in session 0, the services' own, nor on a window
// station that is not visible (a service's, a scheduled task's without a logged-on
// user), where a window would wait for a click nobody can give.
bool windows_reach_a_person(void);
