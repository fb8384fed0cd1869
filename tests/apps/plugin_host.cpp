// A main library that loads a plug-in of its own, as an embedded interpreter loads
// its extension modules: the plug-in resolves plugin_host_value against it.
//   (no arguments)  load plugin.so beside the main library, print its answer
#include "../../examples/app_text.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string>

#define APP_EXPORT extern "C" __attribute__((visibility("default")))

APP_EXPORT int plugin_host_value(void) {
    return 41;
}

APP_EXPORT int run_code(int, wchar_t **, const wchar_t *main_library) {
    std::string path = utf8(main_library);
    path.erase(path.rfind('/') + 1);
    path += "plugin.so";
    void *plugin = dlopen(path.c_str(), RTLD_NOW);
    if (plugin == nullptr) {
        printf("plugin fails: %s\n", dlerror());
        return 3;
    }
    int (*answer)(void) = reinterpret_cast<int (*)(void)>(dlsym(plugin, "plugin_answer"));
    printf("plugin answers %d\n", answer != nullptr ? answer() : -1);
    return 0;
}
