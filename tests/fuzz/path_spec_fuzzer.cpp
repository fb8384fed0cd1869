// Fuzz target: expand_path_spec with any spec and any capacity. Findings: a crash
// or sanitizer report (a write past the capacity among them: the buffer is a heap
// block of exactly that many units), a buffer left without its terminator, a
// result that keeps a "{" of the spec, literal text that does not come out as it
// went in, and an exit (the expansion reports nothing; abort() is its only end).
//
// Input: two bytes of capacity (1 to 4096 units), then the spec, one unit per
// byte up to the first 0 byte; bytes from 0x80 stand for units beyond ASCII.
#include "pathspec/path_spec.h"
#include "platform/platform.h"
#include "tests/fuzz/intended_end.h"

#include <stdint.h>
#include <stdlib.h>
#include <string>
#include <vector>
#include <wchar.h>

namespace {

struct expansion {
    const wchar_t *spec;
    wchar_t *buffer;
    size_t capacity;
    bool result;
};

void expand(void *context) {
    expansion *e = static_cast<expansion *>(context);
    e->result = expand_path_spec(e->buffer, e->spec, e->capacity);
}

std::string shown(const std::wstring &text) {
    std::string bytes(text.size() * 4 + 1, '\0');
    platform_narrow_text(text.c_str(), &bytes[0], bytes.size());
    return bytes.c_str();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    keep_standard_error();
    // {PROGRAM} is the fuzzer's own argv[0]; the folders are fixed, and hold no "{".
    platform_set_arguments(*argc, *argv);
    setenv("TMPDIR", "/tmp/onefile-fuzz-temp/", 1);
    setenv("HOME", "/home/fuzz\\", 1);
    unsetenv("XDG_CACHE_HOME");
    for (const char *token : {"QUARLO_ONEFILE_PARENT", "QUARLO_ONEFILE_START",
                              "QUARLO_ONEFILE_TIME_US", "QUARLO_ONEFILE_RANDOM"}) {
        unsetenv(token);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) {
        return 0;
    }
    size_t capacity = 1 + (static_cast<size_t>(data[0] | data[1] << 8) % 4096);
    std::wstring spec;
    for (size_t i = 2; i < size && data[i] != 0; ++i) {
        spec +=
            data[i] < 0x80 ? static_cast<wchar_t>(data[i]) : static_cast<wchar_t>(0x100 + data[i]);
    }
    std::vector<wchar_t> buffer(capacity, L'#');
    expansion e = {spec.c_str(), buffer.data(), capacity, false};
    core_end end = run_core(expand, &e);
    if (end.kind == core_exited) {
        report_finding("the expansion of '%s' called exit(%d)", shown(spec).c_str(), end.exit_code);
    }
    if (wmemchr(buffer.data(), 0, capacity) == nullptr) {
        report_finding("'%s' at capacity %zu left no terminator in the buffer", shown(spec).c_str(),
                       capacity);
    }
    std::wstring out = buffer.data();
    if (end.kind == core_returned && e.result && out.find(L'{') != std::wstring::npos) {
        report_finding("'%s' expanded to '%s', which keeps a '{'", shown(spec).c_str(),
                       shown(out).c_str());
    }
    // Without any reference the spec is literal text: it fits whole, or the result is false.
    if (spec.find(L'{') == std::wstring::npos) {
        bool fits = spec.size() < capacity;
        if (end.kind != core_returned || e.result != fits || (fits && out != spec)) {
            report_finding("literal '%s' at capacity %zu gave '%s' (%s)", shown(spec).c_str(),
                           capacity, shown(out).c_str(),
                           end.kind != core_returned ? "no return"
                           : e.result                ? "true"
                                                     : "false");
        }
    }
    return 0;
}
