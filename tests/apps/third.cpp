// A third-party library that only a module of the application imports; it lies
// where only --library-path leads, never where a loader looks by itself.
#ifdef _WIN32
#define THIRD_EXPORT extern "C" __declspec(dllexport)
#else
#define THIRD_EXPORT extern "C" __attribute__((visibility("default")))
#endif

THIRD_EXPORT int third_value(void) {
    return 42;
}
