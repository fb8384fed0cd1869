/*
 * Checks a record name, split at backslashes, against Windows' rules for each component and
 * reports the first problem as a short clause. Also folds names to lower case so that they can be
 * compared the way Windows compares them.
 */
#include "packer/pack/windows_names.h"

#include "platform/device_names.h"

namespace {

// The checks run in a fixed order: device names, then each unit, then the last unit. So "a:b."
// reports the ':' rather than the trailing dot.
std::string component_problem(const char16_t *component, size_t length) {
    if (is_windows_device_name(component, length)) {
        return "names a device on Windows (CON, PRN, AUX, NUL, COM1-9, LPT1-9)";
    }
    for (size_t i = 0; i < length; ++i) {
        char16_t c = component[i];
        if (c == u':') {
            return "has a ':', which names a drive or a stream on Windows";
        }
        if (c < 0x20) {
            return "has a control character, which Windows does not allow in a name";
        }
        if (std::u16string(u"<>\"|?*").find(c) != std::u16string::npos) {
            // The cast loses nothing, because every character in the searched set is ASCII.
            return std::string("has a '") + static_cast<char>(c) +
                   "', which Windows does not allow in a name";
        }
    }
    if (length > 0 && (component[length - 1] == u'.' || component[length - 1] == u' ')) {
        return "ends with a dot or a space, which Windows drops";
    }
    return "";
}

} // namespace

std::string windows_name_problem(const std::u16string &name) {
    size_t start = 0;
    for (;;) {
        size_t end = name.find(u'\\', start);
        // For "a\b", the first pass checks "a" (length 1). The second pass starts after the
        // backslash, finds no further one, checks the rest and returns.
        size_t length = (end == std::u16string::npos ? name.size() : end) - start;
        std::string problem = component_problem(name.data() + start, length);
        if (!problem.empty() || end == std::u16string::npos) {
            return problem;
        }
        start = end + 1;
    }
}

std::u16string windows_folded_name(const std::u16string &name) {
    std::u16string folded = name;
    for (char16_t &c : folded) {
        // Only A–Z are folded; every other UTF-16 unit passes through unchanged.
        if (c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c - u'A' + u'a');
        }
    }
    return folded;
}
