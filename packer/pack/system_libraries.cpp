#include "packer/pack/system_libraries.h"

#include <algorithm>
#include <ctype.h>
#include <string.h>

namespace {

// Names that match a family: the whole name, or a prefix ending in '*'.
struct library_family {
    const char *reason;
    const char *const *names; // ended by a null
};

bool matches(const char *pattern, const std::string &name) {
    size_t length = strlen(pattern);
    if (length > 0 && pattern[length - 1] == '*') {
        return name.compare(0, length - 1, pattern, length - 1) == 0;
    }
    return name == pattern;
}

// What ships with glibc itself: a copy from another glibc fails on the user's
// (a libmvec.so.1 of glibc 2.36 needs the GLIBC_ABI_DT_RELR of its own loader).
const char *const glibc_names[] = {
    "ld-linux-x86-64.so.2",   "libc.so.6",         "libm.so.6",      "libmvec.so.1",
    "libpthread.so.0",        "libdl.so.2",        "librt.so.1",     "libanl.so.1",
    "libresolv.so.2",         "libutil.so.1",      "libnss_*",       "libBrokenLocale.so.1",
    "libc_malloc_debug.so.0", "libthread_db.so.1", "libcidn.so.1",   "libnsl.so.1",
    "libmemusage.so",         "libpcprofile.so",   "libSegFault.so", nullptr,
};

// The base every Linux system of the launcher's floor carries.
const char *const base_names[] = {"libgcc_s.so.1", "libstdc++.so.6",  "libcrypt.so.1", "libz.so.1",
                                  "libuuid.so.1",  "libcom_err.so.2", nullptr};

// The graphics stack: its libraries dispatch to the user's own driver, so a copy
// from the packing machine runs on no other machine's hardware.
const char *const graphics_names[] = {
    "libGL.so.1",    "libGLX.so.0",    "libGLX_*",          "libGLdispatch.so.0", "libOpenGL.so.0",
    "libEGL.so.1",   "libEGL_*",       "libGLESv1_CM.so.1", "libGLESv2.so.2",     "libgbm.so.1",
    "libdrm.so.2",   "libdrm_*",       "libvulkan.so.1",    "libva.so.*",         "libva-*",
    "libvdpau.so.1", "libOpenCL.so.1", "libcuda.so.1",      "libnvidia-*",        nullptr,
};

// Clients of the user's display server, whose protocol and extensions the
// server decides: X11 (libX*, xcb, their authorisation and session libraries)
// and Wayland.
const char *const display_names[] = {
    "libX*",        "libxcb*",    "libxkbcommon*", "libxshmfence.so.1", "libSM.so.6", "libICE.so.6",
    "libwayland-*", "libdecor-*", nullptr,
};

// What reads the user's session and system set-up, or speaks to its daemons and
// devices: the message bus, device and service managers, sound, fonts (the font
// configuration of the user's machine, with the rasteriser and shaper it builds
// on and the XML parser that reads it).
const char *const session_names[] = {
    "libdbus-1.so.3",
    "libsystemd.so.0",
    "libudev.so.1",
    "libasound.so.2",
    "libjack.so.0",
    "libusb-1.0.so.0",
    "libfontconfig.so.1",
    "libfreetype.so.6",
    "libharfbuzz.so.0",
    "libexpat.so.1",
    nullptr,
};

const library_family linux_families[] = {
    {"belongs to the C library (glibc) of the user's system", glibc_names},
    {"is part of every Linux system's base", base_names},
    {"belongs to the graphics stack, which must match the user's driver", graphics_names},
    {"talks to the user's display server, which decides its protocol", display_names},
    {"belongs to the user's session and system set-up (bus, devices, sound, fonts)", session_names},
};

// DLLs that Windows itself installs (lower case), taken from what MinGW-w64's
// import libraries name. The C and C++ runtimes of a compiler (vcruntime140.dll,
// msvcp140.dll, libstdc++-6.dll, libwinpthread-1.dll) and the DirectX
// redistributables (d3dx9_43.dll, xinput1_3.dll) are not among them: an
// application carries its own.
const char *const windows_system_dlls[] = {
#include "packer/pack/windows_system_dlls.inc"
};

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(tolower(c)); });
    return text;
}

} // namespace

const char *system_library_reason(launcher_target target, const std::string &name) {
    if (target == launcher_target::native) {
        for (const library_family &family : linux_families) {
            for (const char *const *pattern = family.names; *pattern != nullptr; ++pattern) {
                if (matches(*pattern, name)) {
                    return family.reason;
                }
            }
        }
        return nullptr;
    }
    std::string folded = lower(name);
    for (const char *api_set : {"api-ms-win-*", "ext-ms-*"}) {
        if (matches(api_set, folded)) {
            return "is an API set, which Windows maps to its own DLLs";
        }
    }
    bool listed =
        std::binary_search(std::begin(windows_system_dlls), std::end(windows_system_dlls), folded,
                           [](const std::string &a, const std::string &b) { return a < b; });
    return listed ? "is installed by Windows itself" : nullptr;
}
