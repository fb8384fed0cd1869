// A main library that exports no run_code.
#ifdef _WIN32
#define APP_EXPORT extern "C" __declspec(dllexport)
#else
#define APP_EXPORT extern "C" __attribute__((visibility("default")))
#endif

APP_EXPORT int not_the_entry(void) {
    return 1;
}
