// The failure paths of whole runs, as table rows: the launcher core runs in a
// child process of this test binary (its own child too, when it starts one), and
// one call of the platform table fails there as the system would (a full disk,
// a folder that cannot run programs, a directory that cannot be held). Each row
// names the call, which of its calls fails, the error, the line and exit code the
// run ends with, and what it leaves in its folders.
#include "launcher/launcher_main.h"
#include "platform/platform.h"
#include "tests/support/failing_calls.h"
#include "tests/support/on_target.h"
#include "tests/support/payload_fixture.h"
#include "tests/support/scenario.h"
#include "tests/support/text.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <filesystem>
#include <sstream>
#include <stdint.h>
#include <stdlib.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// The texts of the test build that a whole run may choose (build/build_texts.cpp.in).
extern const wchar_t *onefile_test_target_spec;
extern const wchar_t *onefile_test_cache_key;

// The payload of the run, which the scenario reads from a file.
static const unsigned char *run_payload;
static uint64_t run_payload_size;
extern "C" {
const unsigned char *const &onefile_payload = run_payload;
const uint64_t &onefile_payload_size = run_payload_size;
}

namespace {

const char cache_key[] = "0123456789abcdef0123456789abcdef";

// Argument: lines "payload FILE"; "cache FOLDER" (the files are kept there);
// "fail CALL N ERROR TIMES" (a failure in this process) and "child CALL N ERROR
// TIMES" (one in the launcher's child). The launcher's child runs this scenario
// again, with the child's failures as its own.
SCENARIO(launcher_run) {
    static std::string payload;
    static std::wstring folder;
    std::istringstream lines(argument);
    std::string child_argument;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string kind, rest;
        fields >> kind;
        std::getline(fields >> std::ws, rest);
        if (kind == "payload") {
            payload = read_file(rest);
            run_payload = reinterpret_cast<const unsigned char *>(payload.data());
            run_payload_size = payload.size();
        } else if (kind == "cache") {
            folder = widen_ascii(rest);
            onefile_test_target_spec = folder.c_str();
            static std::wstring key = widen_ascii(cache_key);
            onefile_test_cache_key = key.c_str();
        } else if (kind == "fail") {
            std::string call;
            int nth = 0, times = 0;
            long error = 0;
            std::istringstream(rest) >> call >> nth >> error >> times;
            fail_platform_call(call.c_str(), nth, error, times);
            continue;
        } else if (kind == "child") {
            line = "fail " + rest;
        }
        child_argument += line + "\n";
    }
    platform_set_environment(L"ONEFILE_TEST_SCENARIO", L"launcher_run");
    platform_set_environment(L"ONEFILE_TEST_ARGUMENT", widen_ascii(child_argument).c_str());
    return launcher_main();
}

// What is in the folder at path, by name.
std::vector<std::string> entries_of(const std::string &path) {
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(path, error)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// text against pattern, in which each '*' stands for any run of characters.
bool matches(const char *pattern, const char *text) {
    if (*pattern == '*') {
        return matches(pattern + 1, text) || (*text != 0 && matches(pattern, text + 1));
    }
    return *pattern == *text && (*text == 0 || matches(pattern + 1, text + 1));
}

bool matches(const std::string &pattern, const std::string &text) {
    return matches(pattern.c_str(), text.c_str());
}

// One failure of a whole run.
struct failure_row {
    const char *trace;
    bool cache;          // the launcher keeps its files in a folder of their own
    const char *process; // "fail": the first process; "child": the launcher's child
    const char *call;
    int nth;
    long error;
    int times;
    int exit_code;
    std::string line;       // standard error ("T" for the temporary folder, '*' for any text)
    std::string ran_from;   // "temp" or "cache": where the application was loaded from
    std::string temp_left;  // what the temporary folder holds afterwards ('*' for any text)
    std::string cache_left; // what the cache folder holds afterwards
};

class FailingCall : public ::testing::Test {
  protected:
    void SetUp() override {
        work = make_scratch_directory("failing_call");
        temp = work + static_cast<char>(platform_separator) + "temp";
        cache = work + static_cast<char>(platform_separator) + "cache";
        fs::create_directory(temp);
        fs::create_directory(cache);
        std::string library = ON_TARGET("probe.so", "probe.dll");
        write_file(work + "/payload", make_payload(encode_record_stream(
                                          {{std::u16string(library.begin(), library.end()),
                                            read_file(ONEFILE_TEST_APPS "/" + library)},
                                           {u"data\\big.bin", mixed_bytes(300000, 3)}})));
    }
    void TearDown() override { fs::remove_all(work); }

    process_end run(const failure_row &row) {
        std::string argument = "payload " + work + "/payload\n";
        if (row.cache) {
            argument += "cache " + cache + "\n";
        }
        argument += std::string(row.process) + " " + row.call + " " + std::to_string(row.nth) +
                    " " + std::to_string(row.error) + " " + std::to_string(row.times) + "\n";
        return run_scenario("launcher_run", argument,
                            {{"TMPDIR", temp}, {"TMP", temp}, {"TEMP", temp}});
    }

    std::string work, temp, cache;
};

// One line for the leftovers of a folder, names apart by spaces.
std::string listed(const std::vector<std::string> &names) {
    std::string text;
    for (const std::string &name : names) {
        text += (text.empty() ? "" : " ") + name;
    }
    return text;
}

const long no_space = ON_TARGET(ENOSPC, 112);   // ERROR_DISK_FULL
const long denied = ON_TARGET(EACCES, 5);       // ERROR_ACCESS_DENIED
const long bad_image = ON_TARGET(ENOEXEC, 193); // ERROR_BAD_EXE_FORMAT
const long no_memory = ON_TARGET(ENOMEM, 8);    // ERROR_NOT_ENOUGH_MEMORY
const std::string no_space_text =
    ON_TARGET("[Error 28] No space left on device", "[Error 112] Disk full.");

TEST_F(FailingCall, EachFailureEndsTheRunAsTheSystemsWouldAndLeavesTheFoldersAsTheyWere) {
    const failure_row rows[] = {
        {"a full disk while unpacking", false, "fail", "write_file", 1, no_space, 1, 2,
         "Error, couldn't unpack file to target path. (" + no_space_text + ")\n", "", "", ""},
        {"a folder where programs cannot run", false, "fail", "folder_allows_running_code", 1,
         denied, 1, 2, "Error, programs cannot run from 'T'; TMPDIR can name another folder.\n", "",
         "", ""},
        {"a name that is taken is tried again with a fresh token", false, "fail",
         "create_new_directory", 1, denied, 1, 0, "", "temp", "", ""},
        {"a target directory that cannot be made", false, "fail", "create_new_directory", 1, denied,
         8, 2, "Error, failed to open 'T*' for writing. (*)\n", "", "", ""},
        {"a target directory that cannot be held", false, "fail", "hold_directory", 1, denied, 8, 2,
         "Error, failed to open 'T*' for writing. (*)\n", "", "", ""},
        {"a child that cannot be started", false, "fail", "start_child", 1, no_memory, 1, 2,
         "Error, couldn't launch child (*)\n", "", "", ""},
        {"a child that cannot hold the directory", false, "child", "hold_directory", 1, denied, 1,
         0, "", "temp", "", ""},
        {"an application that cannot be loaded", false, "child", "load_library", 1, bad_image, 1, 2,
         "Error, load DLL. (*)\n", "", "", ""},
        {"a directory that cannot be claimed for removal is left to the next run", false, "fail",
         "claim_directory", 1, denied, 1000, 0, "", "temp", "onefile_*", ""},
        {"a cache folder where programs cannot run", true, "fail", "folder_allows_running_code", 1,
         denied, 1, 0, "", "temp", "", ""},
        {"a cache folder not the user's own", true, "fail", "trusted_folder", 1, denied, 1, 0, "",
         "temp", "", ""},
        {"a full cache disk", true, "fail", "write_file", 2, no_space, 1, 0, "", "temp", "", ""},
        {"a marker that cannot be written is tried again in a fresh directory", true, "fail",
         "write_file", 1, no_space, 1, 0, "", "cache", "", cache_key},
        {"a full disk for the cache and the temporary folder", true, "fail", "write_file", 1,
         no_space, 1000, 2, "Error, couldn't unpack file to target path. (" + no_space_text + ")\n",
         "", "", ""},
        {"a cached library that cannot be loaded is unpacked anew", true, "fail", "load_library", 1,
         bad_image, 1, 0, "", "cache", "", cache_key},
        {"a move into place that is refused is tried again", true, "fail", "move_held_directory", 1,
         denied, 1, 0, "", "cache", "", cache_key},
        {"a cache directory that cannot be moved into place", true, "fail", "move_held_directory",
         1, denied, 1000, 0, "", "temp", "", ""},
        {"a cache directory that cannot be made read-only", true, "fail", "make_read_only", 1,
         denied, 1, 0, "", "temp", "", ""},
    };
    for (const failure_row &row : rows) {
        SCOPED_TRACE(row.trace);
        process_end end = run(row);
        std::string line = end.err;
        for (size_t at; (at = line.find(temp)) != std::string::npos;) {
            line.replace(at, temp.size(), "T");
        }
        EXPECT_EQ(end.exit_code, row.exit_code) << end.err;
        EXPECT_TRUE(matches(row.line, line)) << line;
        std::string main = end.out.substr(std::min(end.out.find("main="), end.out.size()));
        std::string from = main.empty()                                ? ""
                           : main.compare(5, temp.size(), temp) == 0   ? "temp"
                           : main.compare(5, cache.size(), cache) == 0 ? "cache"
                                                                       : main;
        EXPECT_EQ(from, row.ran_from) << end.out;
        EXPECT_TRUE(matches(row.temp_left, listed(entries_of(temp)))) << listed(entries_of(temp));
        EXPECT_EQ(listed(entries_of(cache)), row.cache_left);
        fs::remove_all(temp);
        fs::remove_all(cache);
        fs::create_directory(temp);
        fs::create_directory(cache);
    }
}

} // namespace
