// Names that Windows keeps for devices in every folder, whatever the extension
// after them: "CON", "nul.txt", "Com1.tar.gz" name no file there, and opening
// one reaches the device. Shared by the windows launcher and the packer.
#pragma once

#include <stddef.h>

// True when the first length units of component name a device: CON, PRN, AUX, NUL,
// COM1 to COM9 or LPT1 to LPT9 in any letter case, alone or before a '.', with
// trailing spaces ignored as Windows ignores them.
template <typename Char> bool is_windows_device_name(const Char *component, size_t length) {
    size_t stem = 0;
    while (stem < length && component[stem] != '.') {
        ++stem;
    }
    while (stem > 0 && component[stem - 1] == ' ') {
        --stem;
    }
    auto upper = [&](size_t i) {
        Char c = component[i];
        return c >= 'a' && c <= 'z' ? static_cast<Char>(c - 'a' + 'A') : c;
    };
    auto is = [&](const char *word) {
        for (size_t i = 0; i < 3; ++i) {
            if (upper(i) != static_cast<Char>(word[i])) {
                return false;
            }
        }
        return true;
    };
    if (stem == 3) {
        return is("CON") || is("PRN") || is("AUX") || is("NUL");
    }
    return stem == 4 && (is("COM") || is("LPT")) && component[3] >= '1' && component[3] <= '9';
}
