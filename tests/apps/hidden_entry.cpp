// A main library whose run_code is there but not exported.
#include <wchar.h>

#ifdef _WIN32
// Another export keeps the linker from exporting everything.
#define APP_EXPORT extern "C" __declspec(dllexport)
#else
#define APP_EXPORT extern "C" __attribute__((visibility("default")))
#endif

APP_EXPORT int not_the_entry(void) {
    return 1;
}

extern "C" int run_code(int, wchar_t **, const wchar_t *) {
    return 0;
}
