// What the packer collects for an application and what it leaves to the user's
// system, and that what it adds is found at run time: small applications built
// in this tree that need each kind of library, packed and run (the windows ones
// under wine).
#include "tests/support/launcher_builds.h"

#include <sys/stat.h>

namespace {

class Collection : public LauncherBuilds {
  protected:
    // Where the build put the third-party library that only --library-path finds.
    std::string third_party() const { return std::string(target->apps) + "/../thirdparty"; }
    // module_host's application, with modules/ext beside it.
    std::string module_app() {
        std::string app = make_app("module_host");
        mkdir((app + "/modules").c_str(), 0700);
        std::string ext = std::string("/modules/ext") + target->library_suffix;
        write_file(app + ext, read_file(std::string(target->apps) + ext));
        return app;
    }
    // The section names of a file, as the target's binutils list them.
    std::string section_names(const std::string &path) {
        std::string tool = windows() ? "x86_64-w64-mingw32-objdump" : "objdump";
        return run_process({{tool, "-h", path}, {}, "", ""}).out;
    }
    std::string third_name() const { return windows() ? "libthird.dll" : "libthird.so.1"; }
};

// The module is loaded by its full path with the system's plain call, long after
// the main library: the library it imports, which the packer added, is found all
// the same, and goes into the payload without its debug sections unless asked.
TEST_P(Collection, ALibraryAddedForAModuleLoadedLaterIsFoundThere) {
    std::string app = module_app(), out = work + "/modules" + target->exe_suffix;
    std::string main = std::string("module_host") + target->library_suffix;
    process_end packed =
        pack({"--strict", "--library-path", third_party(), "--main", main, "-o", out, app});
    ASSERT_EQ(packed.exit_code, 0) << packed.err;
    EXPECT_NE(packed.err.find("onefile-pack: added " + third_name() + " from "), std::string::npos)
        << packed.err;
    process_end ran = run(out, {});
    EXPECT_EQ(without_carriage_returns(ran.out), "module says 43\n") << ran.err;
    EXPECT_EQ(ran.exit_code, 0);

    std::string original = read_file(third_party() + "/" + third_name());
    ASSERT_NE(section_names(third_party() + "/" + third_name()).find(".debug_info"),
              std::string::npos); // built with them
    EXPECT_NE(packed.err.find("onefile-pack: left out the debug sections of " + third_name() +
                              ": " + std::to_string(original.size()) + " bytes packed as "),
              std::string::npos)
        << packed.err;
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "--keep-debug" : "by default");
        std::string launcher = work + "/kept" + std::to_string(keep) + target->exe_suffix;
        std::string unpacked = work + "/unpacked" + std::to_string(keep);
        std::vector<std::string> arguments = {
            "-q", "--library-path", third_party(), "--main", main, "-o", launcher, app};
        if (keep) {
            arguments.insert(arguments.begin(), "--keep-debug");
        }
        ASSERT_EQ(pack(arguments).exit_code, 0);
        ASSERT_EQ(pack({"--extract", launcher, unpacked}).exit_code, 0);
        std::string copy = unpacked + "/" + third_name();
        if (keep) {
            EXPECT_EQ(read_file(copy), original);
            continue;
        }
        EXPECT_EQ(section_names(copy).find(".debug_"), std::string::npos) << section_names(copy);
        EXPECT_LT(read_file(copy).size(), original.size());
        EXPECT_EQ(without_carriage_returns(run(launcher, {}).out), "module says 43\n");
    }
}

// A program of the application is a process of its own: what the launcher loads
// first is not loaded there, so a library it imports must lie where its own
// loader looks, or --strict refuses the pack and says why.
TEST_P(Collection, AProgramOfTheApplicationMustFindItsLibrariesItself) {
    if (windows()) {
        GTEST_SKIP() << "a Linux program";
    }
    std::string app = module_app(), out = work + "/programs";
    mkdir((app + "/bin").c_str(), 0700);
    write_file(app + "/bin/third_user", read_file(std::string(target->apps) + "/third_user"));
    process_end refused = pack(
        {"--strict", "--library-path", third_party(), "--main", "module_host.so", "-o", out, app});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find("onefile-pack: " + app +
                               "/bin/third_user: needs libthird.so.1, which lies in the "
                               "application but not where the loader looks for it (its run "
                               "path)\n"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(path_exists(out));
}

// glibc's own libraries, the graphics stack and the X client library are the
// user's system's: none is packed, the launcher runs with the system's, and
// --dry-run says why each was left out.
TEST_P(Collection, WhatTheSystemProvidesIsNeverCollectedAndDryRunSaysWhy) {
    if (windows()) {
        GTEST_SKIP() << "a Linux application";
    }
    std::string app = make_app("system_stacks");
    std::vector<std::string> arguments = {"--strict", "--main", "system_stacks.so", app};
    arguments.insert(arguments.begin(), "--dry-run");
    process_end dry = pack(arguments);
    EXPECT_EQ(dry.exit_code, 0) << dry.err;
    EXPECT_EQ(dry.err.find("added "), std::string::npos) << dry.err;
    EXPECT_NE(dry.out.find("\n2 files, "), std::string::npos) << dry.out; // main and data
    for (const char *line :
         {"left out libmvec.so.1 (needed by system_stacks.so): belongs to the C library (glibc)",
          "left out libGL.so.1 (needed by system_stacks.so): belongs to the graphics stack, which "
          "must match the user's driver",
          "left out libX11.so.6 (needed by system_stacks.so): talks to the user's display server",
          "left out libc.so.6 (needed by system_stacks.so): belongs to the C library"}) {
        EXPECT_NE(dry.err.find(std::string("onefile-pack: ") + line), std::string::npos)
            << line << "\n"
            << dry.err;
    }
    std::string out = work + "/stacks";
    arguments.erase(arguments.begin());
    arguments.insert(arguments.end() - 1, {"-o", out});
    process_end packed = pack(arguments);
    EXPECT_EQ(packed.exit_code, 0) << packed.err;
    EXPECT_EQ(packed.err.find("added "), std::string::npos) << packed.err;
    process_end ran = run(out, {});
    EXPECT_EQ(ran.out, "sum 854.4, graphics 1\n") << ran.err;
    EXPECT_EQ(ran.exit_code, 0);
}

// The glibc a native launcher needs is read from everything it carries, told when
// packing, and --max-glibc refuses one that needs more.
TEST_P(Collection, TheGlibcFloorIsToldAndMaxGlibcRefusesAHigherOne) {
    if (windows()) {
        GTEST_SKIP() << "glibc is Linux's";
    }
#ifdef ONEFILE_SANITIZED
    GTEST_SKIP() << "the sanitized launcher image needs this machine's glibc itself";
#endif
    std::string app = make_app("uses_zstd"), out = work + "/zstd";
    std::vector<std::string> arguments = {"--main", "uses_zstd.so", "-o", out, app};
    process_end packed = pack(arguments);
    ASSERT_EQ(packed.exit_code, 0) << packed.err;
    // Debian 12's libzstd binds to GLIBC_2.34 (pthread_create went into libc).
    EXPECT_NE(
        packed.err.find("onefile-pack: runs on glibc 2.34 or later (libzstd.so.1 needs it)\n"),
        std::string::npos)
        << packed.err;
    EXPECT_EQ(run(out, {}).out.rfind("zstd 1", 0), 0u);
    unlink(out.c_str());

    struct {
        std::vector<std::string> options;
        int exit_code;
        std::string err;
    } cases[] = {
        {{"--max-glibc", "2.31"},
         1,
         "onefile-pack: --max-glibc 2.31: libzstd.so.1 needs glibc 2.34; take such libraries "
         "from a system of that glibc (--library-path), or build them there\n"},
        {{"--max-glibc=2.34"}, 0, ""},
        {{"--max-glibc", "two"},
         1,
         "onefile-pack: --max-glibc takes a glibc release such as 2.31, not two\n"},
        // The launcher alone needs 2.28; what is not packed raises nothing.
        {{"--max-glibc", "2.28", "--no-collect"},
         0,
         "onefile-pack: warning: " + app +
             "/uses_zstd.so: needs libzstd.so.1, which is neither in the application nor part "
             "of a base Linux system; give its folder with --library-path DIR "
             "(add_onefile_launcher: LIBRARY_PATH dir)\n"},
        {{"--max-glibc", "2.31", "--target", "windows"},
         1,
         "onefile-pack: --max-glibc is for a native launcher; a windows one needs no glibc\n"},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.options[0] + " " + row.options.back());
        std::vector<std::string> with = row.options;
        with.push_back("-q");
        with.insert(with.end(), arguments.begin(), arguments.end());
        process_end result = pack(with);
        EXPECT_EQ(result.exit_code, row.exit_code);
        EXPECT_EQ(result.err, row.err);
        EXPECT_EQ(path_exists(out), row.exit_code == 0);
        unlink(out.c_str());
    }
}

// An import named by a path ("../lib/libq.so", from linking a library without a
// soname by a relative path) is refused in one line that says how to mend it:
// every run of such a launcher would look the path up from its current directory.
TEST_P(Collection, ANeededPathIsRefusedWithHowToMendTheLink) {
    if (windows()) {
        GTEST_SKIP() << "PE imports name no path";
    }
    std::string built = std::string(target->apps) + "/../path_needed";
    std::string app = work + "/linked", out = work + "/linked_launcher";
    mkdir(app.c_str(), 0700);
    write_file(app + "/main.so", read_file(built + "/app/main.so"));
    process_end refused =
        pack({"--library-path", built + "/lib", "--main", "main.so", "-o", out, app});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "onefile-pack: " + app +
                               "/main.so: needs ../lib/libq.so by a path, which each run would "
                               "look up from its current directory; give libq.so a soname (link "
                               "it with -Wl,-soname,libq.so) and link this library against it "
                               "again\n");
    EXPECT_FALSE(path_exists(out));
}

// DLLs that Windows installs are never taken for missing ones; a redistributable
// that it does not always have stays a warning.
TEST_P(Collection, WindowsSystemDllsAreTheSystemsAndRedistributablesAreWarned) {
    if (!windows()) {
        GTEST_SKIP() << "Windows DLLs";
    }
    std::string out = work + "/system.exe";
    std::string app = make_app("windows_system");
    process_end dry = pack({"--dry-run", "--strict", "--main", "windows_system.dll", app});
    EXPECT_EQ(dry.exit_code, 0) << dry.err;
    for (const char *dll :
         {"DSOUND.dll", "imagehlp.dll", "SHCORE.dll", "wlanapi.dll", "WLDAP32.dll"}) {
        EXPECT_NE(dry.err.find(std::string("onefile-pack: left out ") + dll +
                               " (needed by windows_system.dll): is installed by Windows itself"),
                  std::string::npos)
            << dll << "\n"
            << dry.err;
    }
    process_end packed = pack({"--strict", "--main", "windows_system.dll", "-o", out, app});
    EXPECT_EQ(packed.exit_code, 0) << packed.err;
    EXPECT_EQ(without_carriage_returns(run(out, {}).out), "system functions 5\n");

    std::string redistributable = make_app("uses_redistributable");
    process_end warned =
        pack({"-q", "--main", "uses_redistributable.dll", "-o", out, redistributable});
    EXPECT_EQ(warned.exit_code, 0);
    EXPECT_EQ(warned.err, "onefile-pack: warning: " + redistributable +
                              "/uses_redistributable.dll: needs XINPUT1_3.dll, which is neither in "
                              "the application nor part of a Windows system; give its folder "
                              "with --library-path DIR (add_onefile_launcher: LIBRARY_PATH dir)\n");
}

ONEFILE_FOR_BOTH_TARGETS(Collection);

} // namespace
