// A main library whose run_code is exported with C++ linkage, so the launcher
// cannot find it by its name.
#include <wchar.h>

#ifdef _WIN32
#define APP_EXPORT __declspec(dllexport)
#else
#define APP_EXPORT __attribute__((visibility("default")))
#endif

APP_EXPORT int run_code(int, wchar_t **, const wchar_t *) {
    return 0;
}
