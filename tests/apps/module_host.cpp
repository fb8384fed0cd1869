// A main library that loads modules/ext.so (ext.dll) from beside itself by its
// full path, with the system's plain call, as an interpreter loads an extension.
#include <stdio.h>
#include <string>
#include <wchar.h>

#ifdef _WIN32
#include <windows.h>
#define APP_EXPORT extern "C" __declspec(dllexport)
#else
#include <dlfcn.h>
#define APP_EXPORT extern "C" __attribute__((visibility("default")))
#endif

APP_EXPORT int run_code(int, wchar_t **, const wchar_t *main_library) {
    std::wstring path = main_library;
    typedef int (*ext_function)(void);
    ext_function ext = nullptr;
#ifdef _WIN32
    path = path.substr(0, path.rfind(L'\\')) + L"\\modules\\ext.dll";
    HMODULE module = LoadLibraryW(path.c_str());
    if (module == nullptr) {
        printf("cannot load the module: error %lu\n", GetLastError());
        return 3;
    }
    ext = reinterpret_cast<ext_function>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(module, "ext_value")));
#else
    path = path.substr(0, path.rfind(L'/')) + L"/modules/ext.so";
    std::string narrow(path.begin(), path.end()); // the test's paths are ASCII
    void *module = dlopen(narrow.c_str(), RTLD_NOW);
    if (module == nullptr) {
        printf("cannot load the module: %s\n", dlerror());
        return 3;
    }
    ext = reinterpret_cast<ext_function>(dlsym(module, "ext_value"));
#endif
    printf("module says %d\n", ext());
    return 0;
}
