// Windows: the system's random source, BCryptGenRandom, else RtlGenRandom. Both are
// looked up in the system directory at run time, so that the launcher's link line
// names no further library.
#include "platform/platform.h"
#include "platform/stand_in.h"
#include "platform/win32/windows_api.h"

typedef LONG(WINAPI *bcrypt_random_function)(void *, unsigned char *, ULONG, ULONG);
typedef BOOLEAN(WINAPI *rtl_random_function)(void *, ULONG);

static const ULONG use_system_preferred_rng = 0x00000002; // BCRYPT_USE_SYSTEM_PREFERRED_RNG

static FARPROC system_function(const wchar_t *library, const char *name) {
    HMODULE module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return module != nullptr ? GetProcAddress(module, name) : nullptr;
}

bool platform_random_bytes(void *out, size_t size) {
    PLATFORM_STAND_IN(random_bytes, (out, size));
    if (size > 0xFFFFFFFFu) {
        return false;
    }
    ULONG count = static_cast<ULONG>(size);
    auto bcrypt = reinterpret_cast<bcrypt_random_function>(
        reinterpret_cast<void *>(system_function(L"bcrypt.dll", "BCryptGenRandom")));
    if (bcrypt != nullptr &&
        bcrypt(nullptr, static_cast<unsigned char *>(out), count, use_system_preferred_rng) >= 0) {
        return true;
    }
    auto rtl = reinterpret_cast<rtl_random_function>(
        reinterpret_cast<void *>(system_function(L"advapi32.dll", "SystemFunction036")));
    if (rtl != nullptr && rtl(out, count)) {
        return true;
    }
    platform_saved_error = static_cast<long>(ERROR_NOT_SUPPORTED);
    return false;
}
