// A main library that imports DLLs which Windows installs and few programs use:
// DirectSound, the image helper, the shell's DPI scaling, WLAN, LDAP.
#include <windows.h>

#include <dsound.h>
#include <imagehlp.h>
#include <shellscalingapi.h>
#include <stdio.h>
#include <winldap.h>
#include <wlanapi.h>

extern "C" __declspec(dllexport) int run_code(int, wchar_t **, const wchar_t *) {
    void *volatile imported[] = {reinterpret_cast<void *>(&DirectSoundCreate8),
                                 reinterpret_cast<void *>(&CheckSumMappedFile),
                                 reinterpret_cast<void *>(&SetProcessDpiAwareness),
                                 reinterpret_cast<void *>(&WlanFreeMemory),
                                 reinterpret_cast<void *>(&ldap_memfreeA)};
    int found = 0;
    for (void *function : imported) {
        found += function != nullptr;
    }
    printf("system functions %d\n", found);
    return 0;
}
