// Executable path resolution: the prefix rules, the edge forms of the directory
// part, and real files reached through other written forms.
#include "launcher/executable_path.h"
#include "platform/platform.h"
#include "tests/support/scenario.h"

#include <gtest/gtest.h>

#include <string>
#include <wchar.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#include <unistd.h>
#endif

namespace {

// Copies each byte into one wide character unchanged, so the result matches the narrow text only
// for ASCII input.
std::wstring widen(const std::string &ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

// A one-character wide string of the platform's separator, so the same cases build paths for
// either target.
const std::wstring separator(1, platform_separator);

// Resolution edits the buffer in place within the capacity it is given, so this returns whatever
// the buffer holds afterwards.
std::wstring resolved(const std::wstring &path) {
    wchar_t buffer[4097];
    wcscpy(buffer, path.c_str());
    resolve_executable_path(buffer, 4097);
    return buffer;
}

} // namespace

// The cases show the rules: the prefix goes before a drive letter (even a bare "c:"), "\\?\UNC\"
// becomes "\\", volume and GLOBALROOT forms keep it, incomplete prefixes such as "\\?\UNC" stay as
// written, and unprefixed paths are untouched.
TEST(ExecutablePath, LongPathPrefixRules) {
    const struct {
        const wchar_t *path, *expected;
    } cases[] = {
        {L"\\\\?\\C:\\dir\\app.exe", L"C:\\dir\\app.exe"},
        {L"\\\\?\\c:", L"c:"},
        {L"\\\\?\\UNC\\server\\share\\app.exe", L"\\\\server\\share\\app.exe"},
        {L"\\\\?\\Volume{0b1c2d3e-0000-0000-0000-100000000000}\\app.exe",
         L"\\\\?\\Volume{0b1c2d3e-0000-0000-0000-100000000000}\\app.exe"},
        {L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\app.exe",
         L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\app.exe"},
        {L"\\\\?\\UNC", L"\\\\?\\UNC"},
        {L"\\\\?\\C", L"\\\\?\\C"},
        {L"\\\\?\\", L"\\\\?\\"},
        {L"C:\\plain\\app.exe", L"C:\\plain\\app.exe"},
        {L"\\\\server\\share\\app.exe", L"\\\\server\\share\\app.exe"},
    };
    // Each case is copied into a writable buffer, since the prefix is removed in place.
    for (const auto &c : cases) {
        wchar_t buffer[256];
        wcscpy(buffer, c.path);
        remove_long_path_prefix(buffer);
        EXPECT_EQ(std::wstring(buffer), c.expected);
    }
}

TEST(ExecutablePath, DirectoryPartEdgeForms) {
    // None of these exists: the final path and the short form are not found, so
    // only the split and the re-joining at the last separator show.
    const std::wstring cases[] = {
        L"onefile_no_such_app",                                      // no separator
        separator + L"onefile_no_such_app",                          // only a leading one
        L"onefile_no_such_dir" + separator,                          // a trailing one
        L"onefile_no_such_dir" + separator + L"Long Component Name", // the last one kept
    };
    // Every form must come back exactly as written, including a trailing separator.
    for (const auto &path : cases) {
        EXPECT_EQ(resolved(path), path);
    }
#ifdef _WIN32
    // A file that cannot be opened keeps its long-path prefix.
    std::wstring prefixed = L"\\\\?\\C:\\onefile_no_such_dir\\app.exe";
    EXPECT_EQ(resolved(prefixed), prefixed);
#endif
}

// Both forms equal their fresh values, and repeated calls return the same pointers, so each form
// is worked out once and then kept.
TEST(ExecutablePath, OwnPathFormsAreKept) {
    wchar_t reported[4097];
    ASSERT_GT(platform_own_executable_path(reported, 4097), 0u);
    const wchar_t *first_reported = get_executable_path(reported_form);
    const wchar_t *first_resolved = get_executable_path(resolved_form);
    EXPECT_EQ(std::wstring(first_reported), reported);
    EXPECT_EQ(std::wstring(first_resolved), resolved(reported));
    EXPECT_EQ(get_executable_path(reported_form), first_reported);
    EXPECT_EQ(get_executable_path(resolved_form), first_resolved);
}

#ifdef _WIN32

// The expected form keeps the short name of the directory but the long name of the last component,
// and every written form must reach it: the long path, the prefixed path, the short directory, the
// short file, and the prefixed short file.
TEST(ExecutablePath, EveryWrittenFormOfOneFileResolvesAlike) {
    std::wstring scratch = widen(make_scratch_directory("resolve"));
    std::wstring directory = scratch + L"\\Long Directory Name";
    std::wstring file = directory + L"\\app file.exe";
    ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    CloseHandle(handle);

    wchar_t short_directory[4096], short_file[4096];
    ASSERT_GT(GetShortPathNameW(directory.c_str(), short_directory, 4096), 0u);
    ASSERT_GT(GetShortPathNameW(file.c_str(), short_file, 4096), 0u);
    std::wstring expected = std::wstring(short_directory) + L"\\app file.exe";
    std::wstring forms[] = {file, L"\\\\?\\" + file,
                            std::wstring(short_directory) + L"\\app file.exe", short_file,
                            L"\\\\?\\" + std::wstring(short_file)};
    for (const auto &form : forms) {
        EXPECT_EQ(resolved(form), expected);
    }
    // Resolving an already resolved path leaves it unchanged.
    EXPECT_EQ(resolved(expected), expected);

    DeleteFileW(file.c_str());
    RemoveDirectoryW(directory.c_str());
    RemoveDirectoryW(scratch.c_str());
    // Cleanup runs before this check because GTEST_SKIP returns; when the short directory equals
    // the long one, the short forms compared nothing new.
    if (std::wstring(short_directory) == directory) {
        GTEST_SKIP() << "this system keeps no short names: only the prefix and final-path forms "
                        "were compared";
    }
}

#else

// A symlink to the directory, a relative symlink to the file, and a path with ".", ".." and a
// doubled slash must all resolve to realpath's answer.
TEST(ExecutablePath, EveryWrittenFormOfOneFileResolvesAlike) {
    std::string scratch = make_scratch_directory("resolve");
    std::string directory = scratch + "/real dir";
    std::string file = directory + "/app";
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    write_file(file, "not really a program");
    ASSERT_EQ(symlink(directory.c_str(), (scratch + "/dir link").c_str()), 0);
    // The relative target is read from the link's own folder, scratch, so it reaches the file.
    ASSERT_EQ(symlink("real dir/app", (scratch + "/file link").c_str()), 0);
    char *canonical = realpath(file.c_str(), nullptr);
    ASSERT_NE(canonical, nullptr);
    std::wstring expected = widen(canonical);
    free(canonical);

    // In the last form, "real dir/.." returns to scratch and the doubled slash counts as one.
    std::string forms[] = {file, scratch + "/dir link/app", scratch + "/file link",
                           scratch + "/./real dir/../dir link//app"};
    for (const auto &form : forms) {
        SCOPED_TRACE(form);
        EXPECT_EQ(resolved(widen(form)), expected);
    }
    EXPECT_EQ(resolved(expected), expected);
    // The last component keeps its name when the file cannot be opened.
    EXPECT_EQ(resolved(widen(scratch + "/dir link/missing")), widen(scratch + "/dir link/missing"));

    // The links go first, then the file, and the folders last, because rmdir removes only empty
    // directories.
    unlink((scratch + "/file link").c_str());
    unlink((scratch + "/dir link").c_str());
    unlink(file.c_str());
    rmdir(directory.c_str());
    rmdir(scratch.c_str());
}

#endif
