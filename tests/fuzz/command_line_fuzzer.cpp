// Fuzz target: build_child_command_line with any elements, appended after a text
// of any length. Findings: a crash or sanitizer report (a write past the 32768
// units of the command line among them), a command line from which the usual
// splitting does not give back every element unchanged (an empty one included), an abort
// before the buffer is full to its last character (or a cut text instead of an
// abort), and an exit.
//
// Input: two bytes, the length of the text already in the command line (0 to
// 32767 units), then the elements, separated by 0 bytes, one unit per byte;
// bytes from 0x80 stand for units beyond ASCII.
#include "common/wide_text.h"
#include "launcher/child_process.h"
#include "tests/fuzz/intended_end.h"

#include <stdint.h>
#include <string>
#include <vector>
#include <wchar.h>

namespace {

struct command {
    std::vector<wchar_t *> elements;
};

void build(void *context) {
    command *c = static_cast<command *>(context);
    build_child_command_line(static_cast<int>(c->elements.size()), c->elements.data());
}

// The usual splitting of a command line (CommandLineToArgvW, the C runtime):
// blanks and tabs outside quotes separate; 2n backslashes before a quote give n
// and the quote opens or closes quoting; 2n + 1 give n and a literal quote;
// backslashes before anything else stay as they are.
std::vector<std::wstring> split(const std::wstring &line) {
    std::vector<std::wstring> elements;
    size_t i = 0;
    while (true) {
        while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) {
            ++i;
        }
        if (i == line.size()) {
            return elements;
        }
        std::wstring element;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != L' ' && line[i] != L'\t'))) {
            size_t backslashes = 0;
            while (i < line.size() && line[i] == L'\\') {
                ++backslashes, ++i;
            }
            if (i < line.size() && line[i] == L'"') {
                element.append(backslashes / 2, L'\\');
                if (backslashes % 2 == 1) {
                    element += L'"';
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                element.append(backslashes, L'\\');
                if (i < line.size() && (quoted || (line[i] != L' ' && line[i] != L'\t'))) {
                    element += line[i++];
                }
            }
        }
        elements.push_back(element);
    }
}

std::string shown(const std::wstring &text) {
    std::string bytes;
    for (wchar_t c : text) {
        if (c >= 0x20 && c < 0x7F) {
            bytes += static_cast<char>(c);
        } else {
            bytes += "<" + std::to_string(static_cast<unsigned long>(c)) + ">";
        }
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    keep_standard_error();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) {
        return 0;
    }
    size_t prefix = static_cast<size_t>(data[0] | data[1] << 8) % long_text_capacity;
    std::vector<std::wstring> texts(1);
    for (size_t i = 2; i < size; ++i) {
        if (data[i] == 0) {
            texts.emplace_back();
        } else {
            texts.back() += data[i] < 0x80 ? static_cast<wchar_t>(data[i])
                                           : static_cast<wchar_t>(0x100 + data[i]);
        }
    }
    command c;
    for (std::wstring &text : texts) {
        c.elements.push_back(&text[0]);
    }
    wmemset(child_command_line, L'p', prefix);
    child_command_line[prefix] = 0;
    core_end end = run_core(build, &c);
    if (end.kind == core_exited) {
        report_finding("building the command line called exit(%d)", end.exit_code);
    }
    if (wmemchr(child_command_line, 0, long_text_capacity) == nullptr) {
        report_finding("the command line has no terminator");
    }
    std::wstring line = child_command_line;
    if (line.compare(0, prefix, std::wstring(prefix, L'p')) != 0) {
        report_finding("the text before the elements was changed");
    }
    if (end.kind == core_aborted) {
        if (line.size() != long_text_capacity - 1) {
            report_finding("abort() with %zu of %zu characters used", line.size(),
                           static_cast<size_t>(long_text_capacity - 1));
        }
        return 0;
    }
    if (split(line.substr(prefix)) != texts) {
        report_finding("the command line '%s' does not split back into its elements",
                       shown(line.substr(prefix)).c_str());
    }
    return 0;
}
