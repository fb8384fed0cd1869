// A run's hold on its target directory, the removal of directories that runs left
// behind, and a new RANDOM token for a taken path. Holds and claims meet across
// processes of this test binary, as they do between runs.
#include "common/environment.h"
#include "common/wide_text.h"
#include "launcher/directory_lock.h"
#include "launcher/fail_run.h"
#include "launcher/stale_directories.h"
#include "pathspec/run_tokens.h"
#include "platform/platform.h"
#include "tests/support/on_target.h"
#include "tests/support/scenario.h"
#include "tests/support/text.h"

#include <gtest/gtest.h>

#include <stdint.h> // SIZE_MAX
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>
#include <wchar.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

std::string join(const std::string &directory, const std::string &name) {
    return directory + static_cast<char>(platform_separator) + name;
}

bool is_directory(const std::string &path) {
    return platform_path_kind_of(widen_ascii(path).c_str()) == platform_path_directory;
}

void make_directory(const std::string &path) {
    ASSERT_TRUE(platform_create_new_directory(widen_ascii(path).c_str())) << path;
}

platform_file hold(const std::string &path) {
    return platform_hold_directory(widen_ascii(path).c_str());
}

// Argument: a path. Prints what a claim from this process finds, and gives the claim up.
SCENARIO(claim) {
    platform_file lock = platform_no_file;
    platform_claim found = platform_claim_directory(widen_ascii(argument).c_str(), &lock);
    platform_release_directory(lock);
    printf("%s\n", found == platform_claimed        ? "claimed"
                   : found == platform_claim_in_use ? "in use"
                                                    : "no directory");
    return 0;
}

std::string claim_from_another_process(const std::string &path) {
    process_end result = run_scenario("claim", path);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out;
}

TEST(DirectoryLock, AHeldDirectoryIsClaimedOnlyOnceItsLastHolderLetsGo) {
    std::string folder = make_scratch_directory("lock");
    std::string directory = join(folder, "target");
    make_directory(directory);
    // The parent and a run started from inside the application.
    platform_file first = hold(directory), second = hold(directory);
    ASSERT_NE(first, platform_no_file);
    ASSERT_NE(second, platform_no_file);
    EXPECT_EQ(claim_from_another_process(directory), "in use\n");
    platform_release_directory(first);
    EXPECT_EQ(claim_from_another_process(directory), "in use\n");
    platform_release_directory(second);
    EXPECT_EQ(claim_from_another_process(directory), "claimed\n");
    // POSIX: a claim keeps new holders out while the directory is removed. Windows:
    // a holder keeps the removal out.
    platform_file claim = platform_no_file;
    ASSERT_EQ(platform_claim_directory(widen_ascii(directory).c_str(), &claim), platform_claimed);
    platform_file late = hold(directory);
    platform_remove_tree(widen_ascii(directory).c_str());
    EXPECT_EQ(is_directory(directory), ON_TARGET(false, true));
    EXPECT_EQ(late == platform_no_file, ON_TARGET(true, false));
    platform_release_directory(late);
    platform_remove_tree(widen_ascii(directory).c_str());
    platform_release_directory(claim);
    EXPECT_EQ(claim_from_another_process(directory), "no directory\n");
    EXPECT_EQ(hold(directory), platform_no_file);
    platform_remove_tree(widen_ascii(folder).c_str());
}

#ifndef _WIN32
TEST(DirectoryLock, AProcessThatMapsAFileFromADirectoryHoldsItWithoutADescriptor) {
    std::string folder = make_scratch_directory("mapped");
    // The kernel shows a newline in a mapped file's path as \012.
    for (const std::string name : {"target", "new\nline"}) {
        SCOPED_TRACE(name);
        std::string directory = join(folder, name);
        make_directory(directory);
        write_file(join(directory, "library"), std::string(8192, 'x'));
        platform_file held = hold(directory);
        ASSERT_NE(held, platform_no_file);
        // Nothing of the directory is in use by this process yet: the lock stays.
        EXPECT_FALSE(platform_keep_hold_apart(&held));
        EXPECT_NE(held, platform_no_file);
        int fd = open(join(directory, "library").c_str(), O_RDONLY | O_CLOEXEC);
        void *mapped = mmap(nullptr, 8192, PROT_READ, MAP_PRIVATE, fd, 0);
        close(fd);
        ASSERT_NE(mapped, MAP_FAILED);
        EXPECT_TRUE(platform_keep_hold_apart(&held));
        EXPECT_EQ(held, platform_no_file);
        EXPECT_EQ(claim_from_another_process(directory), "in use\n");
        munmap(mapped, 8192);
        EXPECT_EQ(claim_from_another_process(directory), "claimed\n");
    }
    platform_remove_tree(widen_ascii(folder).c_str());
}
#endif

// Argument: a folder, whose stale directories this process removes.
SCENARIO(sweep) {
    return remove_stale_directories(widen_ascii(argument).c_str(), SIZE_MAX) ? 0 : 1;
}

TEST(StaleDirectories, OnlyUnheldDirectoriesOfTheNamingFormAreRemoved) {
    std::string folder = make_scratch_directory("sweep");
    const std::vector<std::string> stale = {"onefile_4242_000042_AbC-_9xyzQ0",
                                            "onefile_1_999999_AAAAAAAAAAA"};
    for (const std::string &name : stale) {
        make_directory(join(folder, name));
        make_directory(join(join(folder, name), "data"));
        write_file(join(join(join(folder, name), "data"), "note.txt"), "left behind");
    }
    const std::string held = "onefile_13_000001_BBBBBBBBBBB";
    make_directory(join(folder, held));
    platform_file in_use = hold(join(folder, held));
    ASSERT_NE(in_use, platform_no_file);
    const std::vector<std::string> other_forms = {
        "onefile_12_000042_AAAAAAAAAA",  "onefile_12_000042_AAAAAAAAAAAA",
        "onefile_x_000042_AAAAAAAAAAA",  "onefile_12__AAAAAAAAAAA",
        "onefile_12_000042_AAAAAAAAAA+", "onefile_test_e2e_AAAAAAAAAAA",
        "Onefile_12_000042_AAAAAAAAAAA", "keep"};
    for (const std::string &name : other_forms) {
        make_directory(join(folder, name));
    }
    const std::string a_file = "onefile_14_000001_CCCCCCCCCCC";
    write_file(join(folder, a_file), "not a directory");
    std::vector<std::string> kept = other_forms;
    kept.push_back(held);
#ifndef _WIN32
    // Another user's directory of the same form stays, whoever may remove it.
    const std::string foreign = "onefile_15_000001_DDDDDDDDDDD";
    if (geteuid() == 0) {
        make_directory(join(folder, foreign));
        ASSERT_EQ(chown(join(folder, foreign).c_str(), 65534, 65534), 0);
        kept.push_back(foreign);
    }
#endif
    process_end result = run_scenario("sweep", folder);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    for (const std::string &name : stale) {
        EXPECT_FALSE(is_directory(join(folder, name))) << name;
    }
    for (const std::string &name : kept) {
        EXPECT_TRUE(is_directory(join(folder, name))) << name;
    }
    EXPECT_EQ(read_file(join(folder, a_file)), "not a directory");
    platform_release_directory(in_use);
    platform_remove_tree(widen_ascii(folder).c_str());
}

// The k-th request of the system's random source gives eight bytes k.
unsigned char random_calls;
bool counting_random_source(void *out, size_t size) {
    memset(out, ++random_calls, size);
    return true;
}

bool never_whole_source(void *out, size_t size) {
    memset(out, 1, size);
    return true;
}

size_t names_offered;
bool count_name(const wchar_t *) {
    ++names_offered;
    return false;
}
void visit_none(const wchar_t *, void *) {}

TEST(StaleDirectories, ACrowdedFolderCostsARunItsShareAndStillLosesEveryStaleDirectory) {
    std::string folder = make_scratch_directory("crowded");
    // Stale directories made first and last, other entries named to sort before and
    // after them: whether the system lists by name, by age or by hash, some lie
    // beyond one run's share.
    std::vector<std::string> stale;
    auto make_stale = [&](int first, int count) {
        for (int i = first; i < first + count; ++i) {
            stale.push_back(join(folder, "onefile_" + std::to_string(i) + "_000042_AAAAAAAAAAA"));
            make_directory(stale.back());
            write_file(join(stale.back(), "note.txt"), "left behind");
        }
    };
    make_stale(1, 8);
    for (size_t i = 0; i < sweep_entries_per_run; ++i) {
        write_file(join(folder, "a_" + std::to_string(i)), "");
        write_file(join(folder, "z_" + std::to_string(i)), "");
    }
    make_stale(9, 8);
    auto stale_left = [&] {
        size_t left = 0;
        for (const std::string &path : stale) {
            left += is_directory(path) ? 1 : 0;
        }
        return left;
    };
    std::wstring wide_folder = widen_ascii(folder);
    names_offered = 0;
    EXPECT_FALSE(platform_for_some_own_directories(wide_folder.c_str(), sweep_entries_per_run,
                                                   count_name, visit_none, nullptr));
    EXPECT_LE(names_offered, sweep_entries_per_run);
    bool (*saved)(void *, size_t) = platform_stand_in.random_bytes;
    platform_stand_in.random_bytes = never_whole_source;
    sweep_stale_directories(wide_folder.c_str());
    EXPECT_GT(stale_left(), 0u) << "a run read more than its share";
    // Some run of every sweep_whole_one_in sweeps the folder whole.
    platform_stand_in.random_bytes = counting_random_source;
    random_calls = 0;
    for (unsigned run = 0; run < sweep_whole_one_in && stale_left() > 0; ++run) {
        sweep_stale_directories(wide_folder.c_str());
    }
    platform_stand_in.random_bytes = saved;
    EXPECT_EQ(stale_left(), 0u);
    platform_remove_tree(wide_folder.c_str());
}

std::string token_of_call(unsigned char k) {
    unsigned char bytes[8];
    memset(bytes, k, sizeof bytes);
    wchar_t text[12];
    encode_base64url(bytes, text);
    return utf8_of(text);
}

std::string target_folder;

run_status expand_in_target_folder(wchar_t *target_directory) {
    std::string path =
        join(target_folder, "onefile_1_000000_") + utf8_of(get_run_unique_token(L"RANDOM"));
    wcscpy(target_directory, widen_ascii(path).c_str());
    return run_ok;
}

// Argument: a folder. Makes a target directory there as a parent does, with the
// counting random source, and prints the path it holds.
SCENARIO(make_target) {
    platform_stand_in.random_bytes = counting_random_source;
    target_folder = argument;
    set_env_var("QUARLO_ONEFILE_RANDOM", nullptr);
    static wchar_t target_directory[path_capacity];
    expand_in_target_folder(target_directory);
    end_run_on_failure(make_target_directory(target_directory, expand_in_target_folder));
    printf("%s\n", utf8_of(target_directory).c_str());
    return 0;
}

TEST(TargetMaking, ATakenPathGetsANewTokenAndTooManyEndWithTheOpenFailure) {
    std::string folder = make_scratch_directory("make_target");
    std::vector<platform_file> holds;
    // Taken: a directory another run holds (which no sweep removes) or a file.
    auto take = [&](unsigned char k) {
        std::string path = join(folder, "onefile_1_000000_" + token_of_call(k));
        if (k % 2 == 1) {
            make_directory(path);
            holds.push_back(hold(path));
        } else {
            write_file(path, "taken");
        }
        return path;
    };
    take(1);
    take(2);
    process_end result = run_scenario("make_target", folder);
    std::string third = join(folder, "onefile_1_000000_" + token_of_call(3));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, third + "\n");
    EXPECT_TRUE(is_directory(third));
    platform_remove_tree(widen_ascii(third).c_str());

    std::string last;
    for (unsigned char k = 3; k <= 8; ++k) {
        last = take(k);
    }
    result = run_scenario("make_target", folder);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    // The system's own words for it: wine's differ from Windows'.
    std::string line = "Error, failed to open '" + last + "' for writing. " +
                       ON_TARGET("([Error 17] File exists)\n", "([Error 183] ");
    EXPECT_EQ(result.err.substr(0, line.size()), line) << result.err;
    for (platform_file held : holds) {
        platform_release_directory(held);
    }
    platform_remove_tree(widen_ascii(folder).c_str());
}

} // namespace
