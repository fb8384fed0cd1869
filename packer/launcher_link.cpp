/*
 * Links a launcher: checks the output directory and the prebuilt runtime parts, writes the payload
 * and the generated data assembly into a fresh temporary directory, compiles resources for
 * Windows, and links into output plus ".partial", renamed onto output only when everything
 * succeeded. Once mkdtemp succeeds, the work directory is removed on every path, and any failure
 * unlinks the partial file.
 */
#include "packer/launcher_link.h"

#include "packer/files.h"
#include "packer/launcher_data.h"
#include "packer/process.h"
#include "packer/windows_resources.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// Only the names a build may write are removed; rmdir then fails without a word if anything else
// is left.
void remove_work_directory(const std::string &dir) {
    for (const char *name : {"payload.bin", "launcher_data.S", "resources.o", "resources.rc",
                             "icon.ico", "launcher.manifest"}) {
        unlink((dir + "/" + name).c_str());
    }
    rmdir(dir.c_str());
}

// A PE header carries a time stamp. Without SOURCE_DATE_EPOCH it is 0, so that
// two builds match; with it, the linker writes that time (it reads the variable
// itself), which must then be a plain count of seconds.
bool time_stamp_flag(std::string &flag, std::string &error) {
    const char *epoch = getenv("SOURCE_DATE_EPOCH");
    // An empty variable counts as unset.
    if (epoch == nullptr || *epoch == 0) {
        flag = "-Wl,--no-insert-timestamp";
        return true;
    }
    char *end = nullptr;
    errno = 0;
    unsigned long long seconds = strtoull(epoch, &end, 10);
    // The first-character test refuses a sign or leading space that strtoull would accept; the
    // bound is the 32-bit range of a PE time stamp, so "-1" or "99999999999" fail.
    if (*epoch < '0' || *epoch > '9' || *end != 0 || errno != 0 || seconds > 0xFFFFFFFFull) {
        error = std::string("SOURCE_DATE_EPOCH: ") + epoch +
                " is no count of seconds that fits a PE time stamp";
        return false;
    }
    flag = "-Wl,--insert-timestamp";
    return true;
}

// Flags the prebuilt launcher itself was built with (a sanitizer runtime, say).
void add_runtime_link_flags(const std::string &runtime, std::vector<std::string> &command) {
    // Without the file nothing is added.
    FILE *flags = fopen((runtime + "/link-flags").c_str(), "r");
    if (flags == nullptr) {
        return;
    }
    char line[512];
    while (fgets(line, sizeof line, flags) != nullptr) {
        std::string flag = line;
        // Trailing newline and spaces are cut and blank lines skipped; each line stays one
        // argument, not split at inner spaces.
        while (!flag.empty() && (flag.back() == '\n' || flag.back() == ' ')) {
            flag.pop_back();
        }
        if (!flag.empty()) {
            command.push_back(flag);
        }
    }
    fclose(flags);
}

std::vector<std::string> link_command(const build_settings &settings, const std::string &runtime,
                                      const std::string &work, const std::string &output,
                                      const std::string &time_stamp) {
    if (settings.target == launcher_target::windows) {
        // Archives follow the objects that use them and libzstd follows the launcher library, as a
        // static link resolves archives left to right; -municode takes the wide entry point and
        // the stack is 16 MiB.
        return {"x86_64-w64-mingw32-g++-posix",
                "-o",
                output,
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
                time_stamp,
                "-Wl,--stack,0x1000000"};
    }
    // An ELF file has no time stamp; without a build id nothing of the build
    // machine's choosing is left in it.
    return {"c++",
            "-o",
            output,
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

} // namespace

bool link_launcher(const std::string &payload, const build_settings &settings, std::string &error) {
    if (!check_output_directory(settings.output, error)) {
        return false;
    }
    bool windows = settings.target == launcher_target::windows;
    std::string runtime = runtime_directory(settings.target);
    // Each prebuilt part must be readable before any work starts.
    for (const char *part : {"libonefile_launcher.a", "entry.o", "libzstd.a"}) {
        if (access((runtime + "/" + part).c_str(), R_OK) != 0) {
            error = runtime + "/" + part + ": the prebuilt " + (windows ? "windows" : "native") +
                    " launcher is missing (build that target first)";
            return false;
        }
    }
    std::string time_stamp;
    // Checked before the temporary directory exists, so a bad SOURCE_DATE_EPOCH leaves nothing to
    // clean up.
    if (windows && !time_stamp_flag(time_stamp, error)) {
        return false;
    }
    // mkdtemp replaces the X's in place, so the name must be a writable array.
    char work_template[] = "/tmp/onefile-pack-XXXXXX";
    if (mkdtemp(work_template) == nullptr) {
        error = std::string("cannot make a temporary directory: ") + strerror(errno);
        return false;
    }
    // The temporary directory's name appears only in the assembly source and on
    // the command lines: without debug information, and stripped, the launcher
    // keeps no trace of it.
    std::string work = work_template;
    std::string assembly;
    bool ok =
        launcher_data_assembly(settings, work + "/payload.bin", payload.size(), assembly, error);
    if (ok && (!write_file(work + "/payload.bin", payload) ||
               !write_file(work + "/launcher_data.S", assembly))) {
        error = work + ": cannot write the launcher's data";
        ok = false;
    }
    if (ok && windows) {
        ok = compile_windows_resources(settings, work, work + "/resources.o", error);
    }
    // Next to output, so the rename stays within one directory and thus one file system.
    std::string temporary = settings.output + ".partial";
    std::vector<std::string> command = link_command(settings, runtime, work, temporary, time_stamp);
    // Runtime flags come after the built-in ones; the command is built even when an earlier step
    // failed, but only run when none did.
    add_runtime_link_flags(runtime, command);
    if (ok && !run_tool(command, error)) {
        error = settings.output + ": linking failed: " + error;
        ok = false;
    }
    // Removed before the rename whether linking worked or not.
    remove_work_directory(work);
    if (ok && rename(temporary.c_str(), settings.output.c_str()) != 0) {
        error = settings.output + ": cannot write: " + strerror(errno);
        ok = false;
    }
    if (!ok) {
        // Clears whatever a failed link or rename left under the partial name.
        unlink(temporary.c_str());
    }
    return ok;
}
