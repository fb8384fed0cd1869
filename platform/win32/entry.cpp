// The wide GUI entry: it hands the C runtime's arguments to the launcher and
// ignores its own four parameters.
#include "launcher/launcher_main.h"
#include "platform/platform.h"
#include "platform/win32/windows_api.h"

#include <stdlib.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    platform_set_arguments(__argc, __wargv);
    return launcher_main();
}
