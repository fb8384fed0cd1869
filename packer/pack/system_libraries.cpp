#include "packer/pack/system_libraries.h"

#include <algorithm>
#include <ctype.h>

namespace {

// glibc's own libraries and the C++ runtime, which every glibc system of the
// launcher's floor carries.
const char *const linux_base_libraries[] = {
    "ld-linux-x86-64.so.2", "libc.so.6",      "libm.so.6",    "libpthread.so.0", "libdl.so.2",
    "librt.so.1",           "libresolv.so.2", "libutil.so.1", "libanl.so.1",     "libcrypt.so.1",
    "libgcc_s.so.1",        "libstdc++.so.6", "libz.so.1",
};

// DLLs that Windows itself installs (lower case). The C and C++ runtimes of a
// compiler (vcruntime140.dll, msvcp140.dll, libstdc++-6.dll, libgcc_s_seh-1.dll,
// libwinpthread-1.dll) are not among them: an application carries its own.
const char *const windows_system_dlls[] = {
    "advapi32.dll", "avrt.dll",     "bcrypt.dll",   "cfgmgr32.dll",      "comctl32.dll",
    "comdlg32.dll", "crypt32.dll",  "d2d1.dll",     "d3d11.dll",         "d3d12.dll",
    "d3d9.dll",     "dbghelp.dll",  "dnsapi.dll",   "dwmapi.dll",        "dwrite.dll",
    "dxgi.dll",     "gdi32.dll",    "gdiplus.dll",  "glu32.dll",         "hid.dll",
    "imm32.dll",    "iphlpapi.dll", "kernel32.dll", "kernelbase.dll",    "mpr.dll",
    "msimg32.dll",  "msvcrt.dll",   "mswsock.dll",  "ncrypt.dll",        "netapi32.dll",
    "normaliz.dll", "ntdll.dll",    "ole32.dll",    "oleacc.dll",        "oleaut32.dll",
    "opengl32.dll", "powrprof.dll", "propsys.dll",  "psapi.dll",         "rpcrt4.dll",
    "secur32.dll",  "setupapi.dll", "shell32.dll",  "shlwapi.dll",       "ucrtbase.dll",
    "urlmon.dll",   "user32.dll",   "userenv.dll",  "uxtheme.dll",       "version.dll",
    "winhttp.dll",  "wininet.dll",  "winmm.dll",    "winspool.drv",      "wintrust.dll",
    "ws2_32.dll",   "wsock32.dll",  "wtsapi32.dll", "windowscodecs.dll",
};

// API sets: names that the loader maps to system DLLs itself.
const char *const windows_system_prefixes[] = {"api-ms-win-", "ext-ms-"};

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(tolower(c)); });
    return text;
}

} // namespace

bool is_system_library(launcher_target target, const std::string &name) {
    if (target == launcher_target::native) {
        return std::find(std::begin(linux_base_libraries), std::end(linux_base_libraries), name) !=
               std::end(linux_base_libraries);
    }
    std::string folded = lower(name);
    for (const char *prefix : windows_system_prefixes) {
        if (folded.compare(0, std::char_traits<char>::length(prefix), prefix) == 0) {
            return true;
        }
    }
    return std::find(std::begin(windows_system_dlls), std::end(windows_system_dlls), folded) !=
           std::end(windows_system_dlls);
}
