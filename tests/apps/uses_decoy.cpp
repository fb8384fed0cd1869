// A main library that imports decoy_answer from the decoy library by name.
#include <stdio.h>
#include <wchar.h>

#ifdef _WIN32
#define APP_EXPORT extern "C" __declspec(dllexport)
#define DECOY_IMPORT extern "C" __declspec(dllimport)
#else
#define APP_EXPORT extern "C" __attribute__((visibility("default")))
#define DECOY_IMPORT extern "C"
#endif

DECOY_IMPORT int decoy_answer(void);

APP_EXPORT int run_code(int, wchar_t **, const wchar_t *) {
    printf("decoy answers %d\n", decoy_answer());
    return 0;
}
