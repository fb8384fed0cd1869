// A library that a main library imports by name: found beside the main library,
// never in the current directory.
#ifdef _WIN32
#define DECOY_EXPORT extern "C" __declspec(dllexport)
#else
#define DECOY_EXPORT extern "C" __attribute__((visibility("default")))
#endif

DECOY_EXPORT int decoy_answer(void) {
    return 42;
}
