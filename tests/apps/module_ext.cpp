// A module that the application loads later from a folder of its own (as an
// interpreter loads an extension module), importing a third-party library.
#ifdef _WIN32
#define EXT_EXPORT extern "C" __declspec(dllexport)
#define THIRD_IMPORT extern "C" __declspec(dllimport)
#else
#define EXT_EXPORT extern "C" __attribute__((visibility("default")))
#define THIRD_IMPORT extern "C"
#endif

THIRD_IMPORT int third_value(void);

EXT_EXPORT int ext_value(void) {
    return third_value() + 1;
}
