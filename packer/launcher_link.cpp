#include "packer/launcher_link.h"

#include "packer/process.h"
#include "packer/text.h"
#include "packer/windows_resources.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A wide text in the target's wchar_t: 16-bit units on Windows, 32-bit on POSIX.
bool wide_text_data(const std::string &symbol, const std::string &text, launcher_target target,
                    std::string &assembly, std::string &error) {
    std::u16string units;
    if (!utf8_to_utf16(text, units)) {
        error = "the text for " + symbol + " is not valid UTF-8";
        return false;
    }
    bool windows = target == launcher_target::windows;
    assembly += "    .globl " + symbol + "\n    .p2align " + (windows ? "1" : "2") + "\n";
    assembly += symbol + ":\n";
    std::string directive = windows ? "    .short " : "    .long ";
    if (windows) {
        for (char16_t unit : units) {
            assembly += directive + std::to_string(unit) + "\n";
        }
    } else {
        // POSIX wide text holds whole code points: surrogate pairs join into one.
        for (size_t i = 0; i < units.size(); ++i) {
            uint32_t code = units[i];
            if (code >= 0xD800 && code <= 0xDBFF && i + 1 < units.size()) {
                code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00);
                ++i;
            }
            assembly += directive + std::to_string(code) + "\n";
        }
    }
    assembly += directive + "0\n";
    return true;
}

bool write_text(const std::string &path, const std::string &text) {
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    bool ok = fwrite(text.data(), 1, text.size(), file) == text.size();
    return fclose(file) == 0 && ok;
}

void remove_tree(const std::string &dir) {
    for (const char *name : {"payload.bin", "launcher_data.S", "resources.o", "resources.rc",
                             "icon.ico", "launcher.manifest"}) {
        unlink((dir + "/" + name).c_str());
    }
    rmdir(dir.c_str());
}

std::string directory_of(const std::string &path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

bool link_launcher(const std::string &payload, const build_settings &settings, std::string &error) {
    std::string out_dir = directory_of(settings.output);
    struct stat info;
    if (stat(out_dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = settings.output + ": the output directory " + out_dir + " does not exist";
        return false;
    }
    bool windows = settings.target == launcher_target::windows;
    std::string runtime = runtime_directory(settings.target);
    for (const char *part : {"libonefile_launcher.a", "entry.o", "libzstd.a"}) {
        if (access((runtime + "/" + part).c_str(), R_OK) != 0) {
            error = runtime + "/" + part + ": the prebuilt " + (windows ? "windows" : "native") +
                    " launcher is missing (build that target first)";
            return false;
        }
    }
    char work_template[] = "/tmp/onefile-pack-XXXXXX";
    if (mkdtemp(work_template) == nullptr) {
        error = std::string("cannot make a temporary directory: ") + strerror(errno);
        return false;
    }
    std::string work = work_template;
    std::string assembly;
    assembly += windows ? "    .section .rdata,\"dr\"\n" : "    .section .rodata,\"a\"\n";
    assembly += "    .globl onefile_payload\n    .p2align 4\nonefile_payload:\n";
    assembly += "    .incbin \"" + work + "/payload.bin\"\n";
    assembly += "    .globl onefile_payload_size\n    .p2align 3\nonefile_payload_size:\n";
    assembly += "    .quad " + std::to_string(payload.size()) + "\n";
    std::string product = settings.product;
    bool ok = wide_text_data("onefile_company_text", settings.company, settings.target, assembly,
                             error) &&
              wide_text_data("onefile_product_text", product, settings.target, assembly, error) &&
              wide_text_data("onefile_file_version_text", settings.file_version, settings.target,
                             assembly, error) &&
              wide_text_data("onefile_product_version_text", settings.product_version,
                             settings.target, assembly, error);
    if (!windows) {
        assembly += "    .section .note.GNU-stack,\"\",@progbits\n";
    }
    if (ok && (!write_text(work + "/payload.bin", payload) ||
               !write_text(work + "/launcher_data.S", assembly))) {
        error = work + ": cannot write the launcher's data";
        ok = false;
    }
    std::string temporary = settings.output + ".partial";
    std::vector<std::string> command;
    if (ok && windows) {
        ok = compile_windows_resources(settings, work, work + "/resources.o", error);
        command = {"x86_64-w64-mingw32-g++-posix",
                   "-o",
                   temporary,
                   work + "/launcher_data.S",
                   work + "/resources.o",
                   runtime + "/entry.o",
                   runtime + "/libonefile_launcher.a",
                   runtime + "/libzstd.a",
                   "-lshell32",
                   "-static",
                   "-static-libgcc",
                   "-static-libstdc++",
                   "-mwindows",
                   "-municode",
                   "-s",
                   "-Wl,--gc-sections",
                   "-Wl,--major-os-version,6,--minor-os-version,0",
                   "-Wl,--major-subsystem-version,6,--minor-subsystem-version,0",
                   "-Wl,--dynamicbase,--high-entropy-va,--nxcompat,--tsaware",
                   "-Wl,--no-insert-timestamp",
                   "-Wl,--stack,0x1000000"};
    } else if (ok) {
        command = {"c++",
                   "-o",
                   temporary,
                   work + "/launcher_data.S",
                   runtime + "/entry.o",
                   runtime + "/libonefile_launcher.a",
                   runtime + "/libzstd.a",
                   "-static-libgcc",
                   "-static-libstdc++",
                   "-pthread",
                   "-ldl",
                   "-s",
                   "-Wl,--gc-sections",
                   "-Wl,--build-id=none"};
    }
    // Flags the prebuilt launcher itself was built with (a sanitizer runtime, say).
    FILE *flags = fopen((runtime + "/link-flags").c_str(), "r");
    if (flags != nullptr) {
        char line[512];
        while (fgets(line, sizeof line, flags) != nullptr) {
            std::string flag = line;
            while (!flag.empty() && (flag.back() == '\n' || flag.back() == ' ')) {
                flag.pop_back();
            }
            if (!flag.empty()) {
                command.push_back(flag);
            }
        }
        fclose(flags);
    }
    ok = ok && run_tool(command, error);
    remove_tree(work);
    if (ok && rename(temporary.c_str(), settings.output.c_str()) != 0) {
        error = settings.output + ": cannot write: " + strerror(errno);
        ok = false;
    }
    if (!ok) {
        unlink(temporary.c_str());
    }
    return ok;
}
