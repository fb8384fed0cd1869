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

#include <algorithm>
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
            fail_platform_call(call_failure::from_text(rest));
            continue;
        } else if (kind == "child") {
            line = "fail " + rest;
        }
        child_argument += line + "\n";
    }
    pass_scenario_to_children("launcher_run", child_argument);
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

// The failure a row makes: in which process ("fail": the first; "child": the
// launcher's child), and which.
struct injected_failure {
    const char *process;
    call_failure failure;
};

// One failure of a whole run.
struct failure_row {
    const char *trace;
    // "unique": a run-unique directory; "cache": the files kept in a folder; "cache
    // again": the same after a run that kept them.
    std::string launcher;
    injected_failure failure;
    // "out: LINE" or "err: LINE", the run's line (exit code 2) and its stream, "T"
    // for the temporary folder, '*' for any text; or "ran from temp" or "ran from
    // cache", where the application was loaded from (exit code 0).
    std::string ends;
    std::string temp_left;  // what the temporary folder holds afterwards ('*' for any text)
    std::string cache_left; // what the cache folder holds afterwards
};

// Removes the folder at path and all it holds, the kept files made read-only too.
void remove_folder(const std::string &path) {
    std::error_code error;
    for (fs::recursive_directory_iterator at(path, error), end; at != end; at.increment(error)) {
        if (!at->is_symlink(error)) {
            fs::permissions(at->path(), fs::perms::owner_all, fs::perm_options::add, error);
        }
    }
    fs::remove_all(path, error);
}

class FailingCall : public ::testing::Test {
  protected:
    typedef std::vector<std::pair<std::string, std::string>> environment;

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
    void TearDown() override { remove_folder(work); }

    process_end run(const failure_row &row) {
        std::string argument = "payload " + work + "/payload\n";
        if (row.launcher != "unique") {
            argument += "cache " + cache + "\n";
        }
        const environment temp_folder = {{"TMPDIR", temp}, {"TMP", temp}, {"TEMP", temp}};
        if (row.launcher == "cache again") {
            process_end first = run_scenario("launcher_run", argument, temp_folder);
            EXPECT_EQ(first.exit_code, 0) << first.err;
        }
        argument += std::string(row.failure.process) + " " + row.failure.failure.text() + "\n";
        return run_scenario("launcher_run", argument, temp_folder);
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
// The system's texts of those codes, as the lines show them.
const std::string no_space_text =
    ON_TARGET("[Error 28] No space left on device", "[Error 112] Disk full.");
const std::string denied_text =
    ON_TARGET("[Error 13] Permission denied", "[Error 5] Access denied.");
const std::string bad_image_text =
    ON_TARGET("[Error 8] Exec format error", "[Error 193] Bad EXE format for %1.");
const std::string no_memory_text =
    ON_TARGET("[Error 12] Cannot allocate memory", "[Error 8] Not enough memory.");

// Where the application of a run was loaded from, as a row says it; empty when
// it was not.
std::string ran_from(const std::string &out, const std::string &temp, const std::string &cache) {
    size_t at = out.find("main=");
    if (at == std::string::npos) {
        return "";
    }
    std::string main = out.substr(at + 5, out.find('\n', at) - at - 5);
    for (const std::string *folder : {&temp, &cache}) {
        if (main.compare(0, folder->size(), *folder) == 0) {
            return "ran from " + std::string(folder == &temp ? "temp" : "cache");
        }
    }
    return main;
}

// stream ("out" or "err") and its text, the temporary folder shown as "T".
std::string shown_line(const char *stream, std::string text, const std::string &temp) {
    for (size_t at; (at = text.find(temp)) != std::string::npos;) {
        text.replace(at, temp.size(), "T");
    }
    return std::string(stream) + ": " + text;
}

TEST(FailingPlatformCall, FailsTheNthCallOfItsEntryWithItsErrorAndThenPutsTheEntryBack) {
    std::string folder = make_scratch_directory("nth_call");
    std::wstring path = widen_ascii(folder);
    {
        failing_platform_call failing(call_failure(&platform_stand_ins::path_kind_of)
                                          .on_call(2)
                                          .with_error(denied)
                                          .for_calls(2));
        EXPECT_EQ(platform_path_kind_of(path.c_str()), platform_path_directory);
        for (int failed = 0; failed < 2; ++failed) {
            platform_set_last_error(0);
            EXPECT_EQ(platform_path_kind_of(path.c_str()), platform_path_none);
            EXPECT_EQ(platform_last_error(), denied);
        }
        EXPECT_EQ(platform_path_kind_of(path.c_str()), platform_path_directory);
        EXPECT_EQ(failing.calls(), 4);
    }
    EXPECT_EQ(platform_stand_in.path_kind_of, nullptr);
    remove_folder(folder);
}

TEST_F(FailingCall, EachFailureEndsTheRunAsTheSystemsWouldAndLeavesTheFoldersAsTheyWere) {
    const std::string full_disk =
        "err: Error, couldn't unpack file to target path. (" + no_space_text + ")\n";
    const failure_row rows[] = {
        // A run-unique directory.
        {"a launcher cut short",
         "unique",
         {"fail", call_failure(&platform_stand_ins::image_is_whole)},
         "out: Error, couldn't decode attached data.\n",
         "",
         ""},
        {"no memory for the decoder",
         "unique",
         {"fail", call_failure(&platform_stand_ins::allocate_buffer).with_error(no_memory)},
         "out: Error, couldn't allocate memory.\n",
         "",
         ""},
        {"a full disk while unpacking",
         "unique",
         {"fail", call_failure(&platform_stand_ins::write_file).with_error(no_space)},
         full_disk,
         "",
         ""},
        {"a file that cannot be made",
         "unique",
         {"fail", call_failure(&platform_stand_ins::create_file).with_error(denied)},
         "err: Error, failed to open 'T*" + std::string(ON_TARGET("probe.so", "probe.dll")) +
             "' for writing.\n",
         "",
         ""},
        {"a folder where programs cannot run",
         "unique",
         {"fail", call_failure(&platform_stand_ins::folder_allows_running_code).with_error(denied)},
         "err: Error, programs cannot run from 'T'; TMPDIR can name another folder.\n",
         "",
         ""},
        {"a taken name is tried again with a fresh token",
         "unique",
         {"fail", call_failure(&platform_stand_ins::create_new_directory).with_error(denied)},
         "ran from temp",
         "",
         ""},
        {"a target directory that cannot be made",
         "unique",
         {"fail",
          call_failure(&platform_stand_ins::create_new_directory).with_error(denied).for_calls(8)},
         "err: Error, failed to open 'T*' for writing. (" + denied_text + ")\n",
         "",
         ""},
        {"a target directory that cannot be held",
         "unique",
         {"fail",
          call_failure(&platform_stand_ins::hold_directory).with_error(denied).for_calls(8)},
         "err: Error, failed to open 'T*' for writing. (" + denied_text + ")\n",
         "",
         ""},
        {"the launcher's own file cannot be found",
         "unique",
         {"fail", call_failure(&platform_stand_ins::own_executable_path)
                      .with_error(denied)
                      .for_calls(1000)},
         "err: Error, couldn't find the launcher's own file (" + denied_text + ")\n",
         "",
         ""},
        {"no signal handler",
         "unique",
         {"fail", call_failure(&platform_stand_ins::register_console_handler).with_error(denied)},
         "out: Error, failed to register signal handler.\n",
         "",
         ""},
        {"a child that cannot be started",
         "unique",
         {"fail", call_failure(&platform_stand_ins::start_child).with_error(no_memory)},
         "err: Error, couldn't launch child (" + no_memory_text + ")\n",
         "",
         ""},
        {"a child that cannot hold the directory",
         "unique",
         {"child", call_failure(&platform_stand_ins::hold_directory).with_error(denied)},
         "ran from temp",
         "",
         ""},
        {"an application that cannot be loaded",
         "unique",
         {"child", call_failure(&platform_stand_ins::load_library).with_error(bad_image)},
         "err: Error, load DLL. (" + bad_image_text + ")\n",
         "",
         ""},
        {"an application without its entry",
         "unique",
         {"child", call_failure(&platform_stand_ins::find_symbol)},
         "out: Error, DLL entry point not found.\n",
         "",
         ""},
        {"a directory that cannot be claimed for removal is left to its last user",
         "unique",
         {"fail",
          call_failure(&platform_stand_ins::claim_directory).with_error(denied).for_calls(1000)},
         "ran from temp",
         "onefile_*",
         ""},
        // Kept files, and the fall-back to a run-unique directory.
        {"a cache folder where programs cannot run",
         "cache",
         {"fail", call_failure(&platform_stand_ins::folder_allows_running_code).with_error(denied)},
         "ran from temp",
         "",
         ""},
        {"kept files whose hold the application could let go of are not used",
         "cache",
         {"fail", call_failure(&platform_stand_ins::hold_can_be_kept_apart)},
         "ran from temp",
         "",
         ""},
        {"the launcher's own file cannot be found",
         "cache",
         {"fail", call_failure(&platform_stand_ins::own_executable_path)
                      .with_error(denied)
                      .for_calls(1000)},
         "err: Error, couldn't find the launcher's own file (" + denied_text + ")\n",
         "",
         ""},
        {"a cache folder not the user's own",
         "cache",
         {"fail", call_failure(&platform_stand_ins::trusted_folder).with_error(denied)},
         "ran from temp",
         "",
         ""},
        {"a full cache disk",
         "cache",
         {"fail", call_failure(&platform_stand_ins::write_file).on_call(2).with_error(no_space)},
         "ran from temp",
         "",
         ""},
        {"a marker that cannot be written is tried again in a fresh directory",
         "cache",
         {"fail", call_failure(&platform_stand_ins::write_file).with_error(no_space)},
         "ran from cache",
         "",
         cache_key},
        {"a full disk for the cache and the temporary folder",
         "cache",
         {"fail",
          call_failure(&platform_stand_ins::write_file).with_error(no_space).for_calls(1000)},
         "err: Warning, this program's files could not be kept in '*' (is the disk full?); the "
         "start unpacks them anew.\n" +
             full_disk.substr(5),
         "",
         ""},
        {"a cached library that cannot be loaded is unpacked anew",
         "cache",
         {"fail", call_failure(&platform_stand_ins::load_library).with_error(bad_image)},
         "ran from cache",
         "",
         cache_key},
        {"a move into place that is refused is tried again",
         "cache",
         {"fail", call_failure(&platform_stand_ins::move_held_directory).with_error(denied)},
         "ran from cache",
         "",
         cache_key},
        {"a cache directory that cannot be moved into place",
         "cache",
         {"fail", call_failure(&platform_stand_ins::move_held_directory)
                      .with_error(denied)
                      .for_calls(1000)},
         "ran from temp",
         "",
         ""},
        {"a cache directory that cannot be made read-only",
         "cache",
         {"fail", call_failure(&platform_stand_ins::make_read_only).with_error(denied)},
         "ran from temp",
         "",
         ""},
        {"a marker that cannot be read is checked again",
         "cache again",
         {"fail", call_failure(&platform_stand_ins::read_file).with_error(denied)},
         "ran from cache",
         "",
         cache_key},
        {"a kept file whose size cannot be read is checked again",
         "cache again",
         {"fail", call_failure(&platform_stand_ins::file_size).with_error(denied)},
         "ran from cache",
         "",
         cache_key},
    };
    for (const failure_row &row : rows) {
        SCOPED_TRACE(row.trace);
        process_end end = run(row);
        if (row.ends.compare(0, 4, "ran ") == 0) {
            EXPECT_EQ(end.exit_code, 0) << end.err;
            // A launcher that keeps its files and cannot says why, in one line.
            if (row.launcher == "cache" && row.ends == "ran from temp") {
                EXPECT_EQ(end.err.rfind("Warning, ", 0), 0u) << end.err;
                EXPECT_EQ(std::count(end.err.begin(), end.err.end(), '\n'), 1) << end.err;
            } else {
                EXPECT_EQ(end.err, "");
            }
            EXPECT_EQ(ran_from(end.out, temp, cache), row.ends) << end.out;
        } else {
            EXPECT_EQ(end.exit_code, 2);
            bool on_error = row.ends.compare(0, 4, "err:") == 0;
            std::string line =
                shown_line(on_error ? "err" : "out", on_error ? end.err : end.out, temp);
            EXPECT_TRUE(matches(row.ends, line)) << line;
            EXPECT_EQ(on_error ? end.out : end.err, "");
        }
        EXPECT_TRUE(matches(row.temp_left, listed(entries_of(temp)))) << listed(entries_of(temp));
        // The note that the line was said, beside the kept files.
        std::vector<std::string> kept = entries_of(cache);
        kept.erase(std::remove(kept.begin(), kept.end(), ".onefile-notice"), kept.end());
        EXPECT_EQ(listed(kept), row.cache_left);
        for (const std::string &folder : {temp, cache}) {
            remove_folder(folder);
            fs::create_directory(folder);
        }
    }
}

} // namespace
