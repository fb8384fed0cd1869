// File extraction: payloads unpacked by a child process of this test binary,
// the tree on disk compared with the records, directory calls counted through
// the platform table, and each failure's line and exit code.
#include "common/wide_text.h"
#include "launcher/fail_run.h"
#include "pathspec/path_spec.h"
#include "payload/extraction.h"
#include "payload/payload_format.h"
#include "payload/stream_reader.h"
#include "platform/platform.h"
#include "tests/support/on_target.h"
#include "tests/support/payload_fixture.h"
#include "tests/support/scenario.h"
#include "tests/support/text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <vector>
#include <wchar.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mount.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

const char separator = static_cast<char>(platform_separator);

// The unpacking's target directory and what it found, as a run keeps them.
wchar_t target_directory[path_capacity];
wchar_t main_dll_path[path_capacity];
int unpacking_started;

void note_started(void) {
    unpacking_started = 1;
}

// ---- The child's side ------------------------------------------------------------------

// A path as "T" and what follows the target directory, separators shown as '\'.
std::string shown(const wchar_t *path) {
    std::wstring text = path, target = target_directory;
    if (!target.empty() && text.compare(0, target.size(), target) == 0) {
        text = L"T" + text.substr(target.size());
    }
    for (wchar_t &c : text) {
        if (c == platform_separator) {
            c = L'\\';
        }
    }
    return utf8_of(text);
}

std::wstring failing_directory; // create_directory fails for paths ending in it
int failing_write = 0;          // the write call that fails; 0: none
bool logging_directories = false;

bool test_create_directory(const wchar_t *path) {
    if (logging_directories) {
        printf("mkdir %s\n", shown(path).c_str());
    }
    size_t length = wcslen(path);
    if (!failing_directory.empty() && length >= failing_directory.size() &&
        failing_directory == path + length - failing_directory.size()) {
        return false;
    }
    return platform_create_directory(path);
}

bool test_write_file(platform_file file, const void *data, size_t size) {
    if (--failing_write == 0) {
        // A real failing call, so that the error code is the system's own.
        return platform_write_file(platform_no_file, data, size);
    }
    return platform_write_file(file, data, size);
}

// Argument: lines "payload file", "target directory", then options: "child",
// "log" (each directory call), "fail_directory NAME", "fail_write N", "as large"
// (the machinery of a large payload, writer thread included). Prints the
// main DLL path and the flag; the child role also the next 8 bytes as a number.
SCENARIO(unpack) {
    std::istringstream lines(argument);
    std::string payload_path, target, option;
    std::getline(lines, payload_path);
    std::getline(lines, target);
    append_wide_text(target_directory, widen_ascii(target).c_str(), path_capacity);
    bool child = false;
    while (std::getline(lines, option)) {
        if (option == "child") {
            child = true;
        } else if (option == "log") {
            logging_directories = true;
        } else if (option.rfind("fail_directory ", 0) == 0) {
            failing_directory = widen_ascii(option.substr(15));
        } else if (option.rfind("fail_write ", 0) == 0) {
            failing_write = atoi(option.c_str() + 11);
        } else if (option == "as large") {
            payload_large_input = 0;
        }
    }
    platform_stand_in.create_directory = test_create_directory;
    platform_stand_in.write_file = test_write_file;
    static std::string payload = read_file(payload_path);
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(payload.data());
    size_t start = 0;
    end_run_on_failure(check_payload_magic(bytes, payload.size(), &start));
    end_run_on_failure(open_payload_stream(bytes + start, payload.size() - start));
    fflush(stdout);
    const unpack_listener listener = {note_started, nullptr};
    end_run_on_failure(child ? read_main_library_name(target_directory, listener, main_dll_path)
                             : unpack_payload(target_directory, listener, main_dll_path));
    printf("main %s\nstarted %d\n", shown(main_dll_path).c_str(), unpacking_started);
    if (child && main_dll_path[0] != 0) {
        unsigned char size[8];
        end_run_on_failure(read_payload_bytes(size, 8));
        unsigned long long value = 0;
        for (int i = 7; i >= 0; --i) {
            value = value << 8 | size[i];
        }
        printf("next %llu\n", value);
    }
    close_payload_stream();
    return 0;
}

std::vector<std::wstring> directory_calls;

bool recording_create_directory(const wchar_t *path) {
    directory_calls.push_back(path);
    size_t length = wcslen(path);
    return !(length >= 4 && wcscmp(path + length - 4, L"fail") == 0);
}

// Prints "step: calls" after each step, each call shown, or only their count when many.
void print_step(const char *step) {
    printf("%s:", step);
    if (directory_calls.size() > 4) {
        printf(" %zu", directory_calls.size());
    } else {
        for (const std::wstring &call : directory_calls) {
            printf(" %s", shown(call.c_str()).c_str());
        }
    }
    printf("\n");
    directory_calls.clear();
}

// The cache alone, with a create_directory that makes nothing and fails for names ending in "fail".
SCENARIO(directory_cache) {
    (void)argument;
    platform_stand_in.create_directory = recording_create_directory;
    const std::wstring sep(1, platform_separator);
    wchar_t home[path_capacity];
    create_directory_cached(L"seed");
    print_step("seed");
    expand_path_spec(home, L"{HOME}", path_capacity);
    create_directory_cached(home);
    print_step("home");
    create_directory_cached(L"C:");
    create_parent_directories((L"C:" + sep + L"dfail" + sep + L"f").c_str());
    print_step("drive");
    for (int i = 0; i < 1022; ++i) {
        create_directory_cached((sep + L"k" + std::to_wstring(i)).c_str());
    }
    print_step("fill to 1024 entries");
    create_directory_cached((sep + L"k0").c_str());
    create_directory_cached((sep + L"k1021").c_str());
    print_step("cached");
    create_directory_cached((sep + L"k1022").c_str());
    create_directory_cached((sep + L"k1022").c_str());
    print_step("beyond the cache");
    return 0;
}

// ---- The test's side -------------------------------------------------------------------

std::string generic_name(std::u16string name) {
    for (char16_t &c : name) {
        if (c == u'\\') {
            c = u'/';
        }
    }
    return fs::path(name).generic_u8string();
}

#ifdef _WIN32

// Walks dir depth first in the long-path form, which the C runtime's own walk lacks:
// each file is read into files, or, without files, removed with every directory.
void walk(const std::wstring &dir, const std::wstring &relative,
          std::map<std::string, std::string> *files) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        std::wstring path = dir + L"\\" + name;
        std::wstring inner = relative.empty() ? name : relative + L"/" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            walk(path, inner, files);
            if (files == nullptr) {
                RemoveDirectoryW(path.c_str());
            }
        } else if (files != nullptr) {
            std::ifstream in(fs::path(path), std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            (*files)[utf8_of(inner)] = bytes.str();
        } else {
            DeleteFileW(path.c_str());
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

std::map<std::string, std::string> tree_of(const std::string &root) {
    std::map<std::string, std::string> files;
    walk(L"\\\\?\\" + widen_ascii(root), L"", &files);
    return files;
}

void remove_tree(const std::string &root) {
    std::wstring long_form = L"\\\\?\\" + widen_ascii(root);
    walk(long_form, L"", nullptr);
    RemoveDirectoryW(long_form.c_str());
}

#else

// Every regular file below root: its generic relative path and its bytes.
std::map<std::string, std::string> tree_of(const std::string &root) {
    std::map<std::string, std::string> files;
    if (!fs::exists(root)) {
        return files;
    }
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            files[entry.path().lexically_relative(root).generic_u8string()] = bytes.str();
        }
    }
    return files;
}

void remove_tree(const std::string &root) {
    fs::remove_all(root);
}

#endif

std::map<std::string, std::string> tree_of(const std::vector<payload_record> &records) {
    std::map<std::string, std::string> files;
    for (const auto &record : records) {
        files[generic_name(record.name)] = record.data;
    }
    return files;
}

struct unpack_run {
    std::string dir;    // the scratch directory
    std::string target; // dir, a separator and "T"
    process_end result;
};

// Unpacks the records into a fresh target directory "T" below a scratch directory.
unpack_run unpack(const std::vector<payload_record> &records, const std::string &options = "") {
    unpack_run run;
    run.dir = make_scratch_directory("extract");
    run.target = run.dir + separator + "T";
    std::string payload_path = run.dir + separator + "payload.bin";
    write_file(payload_path, make_payload(encode_record_stream(records)));
    run.result = run_scenario("unpack", payload_path + "\n" + run.target + "\n" + options);
    fs::remove(payload_path);
    return run;
}

std::string open_message(const std::string &path) {
    return "Error, failed to open '" + path + "' for writing.\n";
}

std::u16string long_name(size_t units) {
    std::u16string name;
    while (name.size() + 201 < units) {
        name += std::u16string(200, u'L') + u"\\";
    }
    return name + std::u16string(units - name.size(), u'n');
}

TEST(Extraction, TheTreeOnDiskEqualsTheRecords) {
    const std::vector<payload_record> records = {
        {u"main.dll", mixed_bytes(100003, 1)},
        {u"a\\b\\c.ext", mixed_bytes(70000, 2)},
        {u"a\\empty", ""},
        {u"a\\b\\second", "two"},
        {u"existing.txt", "short"},
        {u"d\\x", "x"},
        {u"d/y", "a slash where the directory exists"},
        {u"\U0001F600\\\u00e9t\u00e9.bin", mixed_bytes(5000, 3)},
        {long_name(1023), "the longest name"},
    };
    unpack_run run;
    run.dir = make_scratch_directory("extract");
    run.target = run.dir + separator + "T";
    fs::create_directory(run.target);
    fs::permissions(run.target, fs::perms::owner_all);
    write_file(run.target + separator + "existing.txt", std::string(50000, 'o'));
    std::string payload_path = run.dir + separator + "payload.bin";
    write_file(payload_path, make_payload(encode_record_stream(records)));
    process_end result = run_scenario("unpack", payload_path + "\n" + run.target);
    fs::remove(payload_path);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "main T\\main.dll\nstarted 1\n");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(tree_of(run.target) == tree_of(records)) << "files differ";
    remove_tree(run.dir);
}

TEST(Extraction, DirectoriesAreFoundBottomUpAndMadeTopDownOnce) {
    unpack_run run = unpack({{u"a\\b\\f", "f"}, {u"a\\b\\g", "g"}, {u"a\\h", "h"}}, "log");
    EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
    EXPECT_EQ(run.result.out, "mkdir T\\a\\b\nmkdir T\\a\nmkdir T\nmkdir T\\a\nmkdir T\\a\\b\n"
                              "main T\\a\\b\\f\nstarted 1\n");
    EXPECT_EQ(tree_of(run.target).size(), 3u);
    remove_tree(run.dir);
}

TEST(Extraction, TheCacheKeepsItsSeedItsDriveRuleAndItsLimit) {
    process_end result = run_scenario("directory_cache");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "seed: seed\n"
                          "home:\n"
                          "drive: C:\\dfail C:\\dfail\n"
                          "fill to 1024 entries: 1022\n"
                          "cached:\n"
                          "beyond the cache: \\k1022 \\k1022\n");
#ifndef _WIN32
    // A home folder that cannot be named: the cache starts empty and serves on.
    result = run_scenario("directory_cache", "", {{"HOME", "/" + std::string(1100, 'h')}});
    EXPECT_FALSE(result.aborted());
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.compare(0, 11, "seed: seed\n"), 0) << result.out;
    EXPECT_NE(result.out.find("cached:\n"), std::string::npos) << result.out;
#endif
}

TEST(Extraction, TheChildRoleStopsAfterTheFirstName) {
    const std::vector<payload_record> records = {{u"lib\\main.dll", mixed_bytes(4321, 4)},
                                                 {u"other", "o"}};
    unpack_run run = unpack(records, "child\nlog");
    EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
    EXPECT_EQ(run.result.out, "main T\\lib\\main.dll\nstarted 1\nnext 4321\n");
    EXPECT_FALSE(fs::exists(run.target));
    remove_tree(run.dir);
}

TEST(Extraction, APayloadWithoutRecordsCreatesNothing) {
    for (const char *role : {"", "child\n"}) {
        SCOPED_TRACE(role);
        unpack_run run = unpack({}, std::string(role) + "log");
        EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
        EXPECT_EQ(run.result.out, "main \nstarted 1\n");
        EXPECT_FALSE(fs::exists(run.target));
        remove_tree(run.dir);
    }
}

TEST(Extraction, ASlashInANameMakesNoDirectory) {
    // Windows: a slash is no separator when directories are made, so "e" is never made
    // and the open fails. POSIX: the slash is the system's separator, so "e" is made.
    unpack_run run =
        unpack({{u"main.dll", "m"}, {u"d\\x", "x"}, {u"d/y", "y"}, {u"e/z", "z"}}, "log");
    const std::string made = "mkdir T\nmkdir T\\d\n";
    EXPECT_EQ(run.result.exit_code, ON_TARGET(0, 2));
    EXPECT_EQ(run.result.out, ON_TARGET(made + "mkdir T\\e\nmain T\\main.dll\nstarted 1\n", made));
    EXPECT_EQ(run.result.err, ON_TARGET("", open_message(run.target + "\\e/z")));
    std::map<std::string, std::string> expected = {{"main.dll", "m"}, {"d/x", "x"}, {"d/y", "y"}};
#ifndef _WIN32
    expected["e/z"] = "z";
#endif
    EXPECT_TRUE(tree_of(run.target) == expected);
    remove_tree(run.dir);
}

struct failure_row {
    const char *trace;
    std::vector<payload_record> records;
    std::string options;
    int exit_code;
    std::string out;
    std::string err; // "@" stands for the target directory
    std::map<std::string, size_t> files;
};

std::string with_target(std::string text, const std::string &target) {
    for (size_t at; (at = text.find('@')) != std::string::npos;) {
        text.replace(at, 1, target);
    }
    return text;
}

TEST(Extraction, EachFailureEndsWithItsLineAndLeavesWhatWasWritten) {
    const std::string decode_line = "Error, couldn't decode attached data.\n";
    const std::string sep(1, separator);
    // The line a failing write gives: the same failing call made here gives its code.
    platform_write_file(platform_no_file, "x", 1);
    long code = platform_last_error();
    char text[1024];
    platform_error_text(code, text, sizeof text);
    const std::string write_line = "Error, couldn't unpack file to target path. ([Error " +
                                   std::to_string(code) + "] " + text + ")\n";
    std::vector<failure_row> rows = {
        {"a directory that cannot be made",
         {{u"main.dll", "m"}, {u"sub\\f", "f"}},
         "fail_directory sub",
         2,
         "",
         open_message("@" + sep + "sub" + sep + "f"),
         {{"main.dll", 1}}},
        {"a file where a directory must be",
         {{u"main.dll", "m"}, {u"x", "x"}, {u"x\\f", "f"}},
         "",
         2,
         "",
         open_message("@" + sep + "x" + sep + "f"),
         {{"main.dll", 1}, {"x", 1}}},
        {"the second write fails",
         {{u"main.dll", mixed_bytes(100000, 5)}},
         "fail_write 2",
         2,
         "",
         write_line,
         {{"main.dll", 32768}}},
        // The files are written on a thread of their own: a failure there comes first
        // when the damage lies behind it, and the files before a damage are whole.
        {"a file that cannot be opened, then a damaged name",
         {{u"main.dll", "m"}, {u"x", "x"}, {u"x\\f", "f"}, {long_name(1024), "n"}},
         "",
         2,
         "",
         open_message("@" + sep + "x" + sep + "f"),
         {{"main.dll", 1}, {"x", 1}}},
        {"a failing write, then a damaged name",
         {{u"main.dll", mixed_bytes(100000, 5)},
          {u"b", mixed_bytes(70000, 6)},
          {long_name(1024), "n"}},
         "fail_write 2",
         2,
         "",
         write_line,
         {{"main.dll", 32768}}},
        {"a damaged name after large files",
         {{u"main.dll", mixed_bytes(3 << 20, 7)},
          {u"d\\b", mixed_bytes(1 << 20, 8)},
          {long_name(1024), "n"}},
         "",
         2,
         decode_line,
         "",
         {{"main.dll", 3 << 20}, {"d/b", 1 << 20}}},
        {"a name of 1024 units", {{long_name(1024), "n"}}, "", 2, decode_line, "", {}},
        {"a name of 1024 units after a file",
         {{u"main.dll", "m"}, {long_name(1024), "n"}},
         "",
         2,
         decode_line,
         "",
         {{"main.dll", 1}}},
        {"a name of 1024 units in the child role",
         {{long_name(1024), "n"}},
         "child",
         2,
         decode_line,
         "",
         {}},
#ifndef _WIN32
        // UTF-16 that names no character has no file name here.
        {"an unpaired high surrogate", {{u"a\xD800z", "n"}}, "", 2, decode_line, "", {}},
        {"an unpaired low surrogate",
         {{u"main.dll", "m"}, {u"\xDC00", "n"}},
         "",
         2,
         decode_line,
         "",
         {{"main.dll", 1}}},
#endif
    };
    // Small payloads write in the loop, large ones on the writer thread: the same
    // lines and files either way.
    for (const auto &row : rows) {
        for (const char *size : {"", "\nas large"}) {
            SCOPED_TRACE(row.trace + std::string(size));
            unpack_run run = unpack(row.records, row.options + size);
            EXPECT_EQ(run.result.exit_code, row.exit_code);
            EXPECT_EQ(run.result.out, row.out);
            EXPECT_EQ(run.result.err, with_target(row.err, run.target));
            std::map<std::string, size_t> files;
            for (const auto &file : tree_of(run.target)) {
                files[file.first] = file.second.size();
            }
            EXPECT_TRUE(files == row.files);
            remove_tree(run.dir);
        }
    }
}

// Every file below dir (generic relative path and size), whatever its depth.
std::map<std::string, size_t> sizes_below(const std::string &dir) {
    std::map<std::string, size_t> sizes;
    for (const auto &file : tree_of(dir)) {
        sizes[file.first] = file.second.size();
    }
    return sizes;
}

TEST(Extraction, ANameThatWouldLeaveTheTargetDirectoryIsADamagedPayload) {
    const std::string decode_line = "Error, couldn't decode attached data.\n";
    // A slash separates too: the system's own file calls take it for a separator on
    // both targets. A colon names a drive or a stream, and some names a device, on
    // Windows only.
    const struct {
        const char *trace;
        std::u16string name;
        bool refused_on_posix;
    } cases[] = {
        {"parent", u"..\\x", true},
        {"parent further down", u"a\\..\\..\\x", true},
        {"parent alone", u"..", true},
        {"parent after slashes", u"a/../../x", true},
        {"current", u".\\x", true},
        {"current further down", u"a\\.\\x", true},
        {"leading separator", u"\\x", true},
        {"leading slash", u"/x", true},
        {"empty component", u"a\\\\x", true},
        {"empty component of slashes", u"a//x", true},
        {"trailing separator", u"a\\", true},
        {"drive", u"C:\\x", false},
        {"drive-relative", u"C:x", false},
        {"stream", u"a:b", false},
        // Names of devices on Windows, which reach the device instead of a file.
        {"device", u"CON", false},
        {"device with an extension", u"a\\nul.txt", false},
        {"numbered device", u"Com1", false},
        {"device before spaces", u"lpt9  .log", false},
    };
    for (const auto &c : cases) {
        bool refused = ON_TARGET(c.refused_on_posix, true);
        for (bool first : {false, true}) {
            SCOPED_TRACE(std::string(c.trace) + (first ? ", the first record" : ", after a file"));
            std::vector<payload_record> records = {{u"main.dll", "m"}, {c.name, "escaped"}};
            if (first) {
                records.erase(records.begin());
            }
            unpack_run run = unpack(records, "log");
            if (!refused) {
                EXPECT_EQ(run.result.exit_code, 0) << run.result.out << run.result.err;
                EXPECT_EQ(sizes_below(run.target).count(generic_name(c.name)), 1u);
                remove_tree(run.dir);
                continue;
            }
            EXPECT_EQ(run.result.exit_code, 2);
            // Nothing was made for the record: no directory, no file.
            EXPECT_EQ(run.result.out, (first ? "" : "mkdir T\n") + decode_line);
            EXPECT_EQ(run.result.err, "");
            std::map<std::string, size_t> expected;
            if (!first) {
                expected["T/main.dll"] = 1;
            }
            EXPECT_TRUE(sizes_below(run.dir) == expected) << "written outside T";
            remove_tree(run.dir);
        }
    }
    // The child role reads only the first name, and refuses it alike.
    unpack_run run = unpack({{u"..\\main.dll", "m"}}, "child");
    EXPECT_EQ(run.result.exit_code, 2);
    EXPECT_EQ(run.result.out, decode_line);
    remove_tree(run.dir);
}

TEST(Extraction, ARecordPathOf4095UnitsFitsAnd4096IsRefusedWithTheSystemsReason) {
    // The child role builds the record path and the main DLL path and stops: the
    // target directory need not exist.
    // Long enough that the name stays within its 1023 units.
    const std::string target = std::string(1, separator) + std::string(3499, 't');
    std::string dir = make_scratch_directory("extract");
    std::string payload_path = dir + separator + "payload.bin";
    for (size_t length : {4095u, 4096u}) {
        SCOPED_TRACE(length);
        std::u16string name(length - target.size() - 1, u'n');
        write_file(payload_path, make_payload(encode_record_stream({{name, "n"}})));
        process_end result = run_scenario("unpack", payload_path + "\n" + target + "\nchild");
        if (length == 4096) {
            EXPECT_EQ(result.exit_code, 2);
            // The system's own words for it: wine's differ from Windows'.
            std::string line =
                "Error, couldn't unpack file to target path. " +
                std::string(ON_TARGET("([Error 36] File name too long)\n", "([Error 206] "));
            EXPECT_EQ(result.err.substr(0, line.size()), line) << result.err;
        } else {
            EXPECT_EQ(result.out.substr(0, 7), "main T\\");
            EXPECT_EQ(result.out.size(),
                      std::string("main T\\\nstarted 1\nnext 1\n").size() + name.size());
        }
    }
#ifndef _WIN32
    // And written for real (wine's own path limit is shorter than the launcher's).
    std::string deep = dir;
    while (deep.size() + 1 + 1023 < 4095) {
        deep += separator + std::string(200, 'd');
    }
    fs::create_directories(deep);
    std::u16string name = long_name(4095 - deep.size() - 1);
    write_file(payload_path, make_payload(encode_record_stream({{name, "written"}})));
    process_end result = run_scenario("unpack", payload_path + "\n" + deep);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(read_file(deep + separator + generic_name(name)), "written");
#endif
    remove_tree(dir);
}

TEST(Extraction, ATargetDirectoryThatIsNotPrivateIsRefused) {
#ifdef _WIN32
    GTEST_SKIP() << "the temporary directory is the user's own: nothing to refuse";
#else
    const std::vector<payload_record> records = {{u"a\\b\\main.dll", "m"}, {u"c", "c"}};
    for (bool link : {true, false}) {
        SCOPED_TRACE(link ? "a symbolic link" : "a directory others can write");
        std::string dir = make_scratch_directory("extract");
        std::string elsewhere = dir + "/elsewhere", target = dir + "/T";
        if (link) {
            fs::create_directory(elsewhere);
            fs::create_directory_symlink(elsewhere, target);
        } else {
            fs::create_directory(target);
            fs::permissions(target, fs::perms::all);
        }
        std::string payload_path = dir + "/payload.bin";
        write_file(payload_path, make_payload(encode_record_stream(records)));
        process_end result = run_scenario("unpack", payload_path + "\n" + target + "\nlog");
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, open_message(target + "/a/b/main.dll"));
        EXPECT_TRUE(fs::is_empty(link ? elsewhere : target)) << "something was made through it";
        remove_tree(dir);
    }
#endif
}

TEST(Extraction, AFullDiskEndsWithTheSystemsLine) {
#ifdef _WIN32
    GTEST_SKIP() << "a small file system for wine's drive would be mounted outside the process";
#else
    std::string dir = make_scratch_directory("extract");
    if (geteuid() != 0 || mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
        remove_tree(dir);
        GTEST_SKIP() << "a small file system can be mounted only by root";
    }
    std::string payload_path = make_scratch_directory("payload") + "/payload.bin";
    write_file(payload_path,
               make_payload(encode_record_stream({{u"big", mixed_bytes(300000, 6)}})));
    process_end result = run_scenario("unpack", payload_path + "\n" + dir + "/T");
    std::string partial = read_file(dir + "/T/big");
    umount2(dir.c_str(), MNT_DETACH);
    remove_tree(dir);
    fs::remove_all(fs::path(payload_path).parent_path());
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.err,
              "Error, couldn't unpack file to target path. ([Error 28] No space left on device)\n");
    EXPECT_GT(partial.size(), 0u) << "the partial file stays";
    EXPECT_LT(partial.size(), 300000u);
#endif
}

} // namespace
