// The wide GUI entry: it hands the C runtime's arguments to the launcher and
// ignores its own four parameters.
#include "launcher/launcher_main.h"
#include "platform/platform.h"
#include "platform/win32/windows_api.h"

#include <stdlib.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // The launcher's intended ends by abort() must never wait for a click: in a GUI
    // program the C runtime would report them in a modal window, hanging unattended
    // runs. Its note goes to standard error instead, and the exit code stays 3.
    _set_error_mode(_OUT_TO_STDERR);
    platform_set_arguments(__argc, __wargv);
    return launcher_main();
}
