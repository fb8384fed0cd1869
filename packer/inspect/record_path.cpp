/*
 * Turns a record name into a relative UTF-8 path in one pass over its UTF-16 units, copying units
 * and checking each component when a separator closes it, and refuses any name that could reach
 * outside the directory.
 */
#include "packer/inspect/record_path.h"

#include "packer/utf16_text.h"

bool record_relative_path(const std::u16string &name, std::string &path, std::string &reason) {
    if (name.empty()) {
        reason = "is empty";
        return false;
    }
    std::u16string relative;
    size_t component_start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        // Past the end a backslash is read, so the last component is checked like the others: for
        // "a\\b" the component "b" is checked at i == 3.
        char16_t unit = i < name.size() ? name[i] : u'\\';
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            // Only a high surrogate directly followed by a low one passes; both are copied and i
            // skips the low one, so a lone or reversed surrogate fails.
            bool paired = unit <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
                          name[i + 1] <= 0xDFFF;
            if (!paired) {
                reason = "is no valid UTF-16";
                return false;
            }
            relative.push_back(unit);
            relative.push_back(name[++i]);
            continue;
        }
        if (unit == u':') {
            reason = "names a drive or a stream";
            return false;
        }
        if (unit != u'\\' && unit != u'/') {
            relative.push_back(unit);
            continue;
        }
        std::u16string component = name.substr(component_start, i - component_start);
        if (component.empty()) {
            // An empty component at 0 means a leading separator; elsewhere it comes from two
            // separators in a row or a trailing one, as "a/" gives at its end.
            reason = i == 0 ? "is absolute" : "has an empty component";
            return false;
        }
        if (component == u"..") {
            reason = "has a \"..\" component";
            return false;
        }
        // Only real separators become '/'; the backslash read past the end adds nothing.
        if (i < name.size()) {
            relative.push_back(u'/');
        }
        component_start = i + 1;
    }
    path = utf16_to_utf8(relative);
    return true;
}
