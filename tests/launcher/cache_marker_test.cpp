// The marker of a kept directory, written by one run and read back by later ones:
// the list it gives back, and the files in the cache folder that another program
// or a damaged disk left there, which must read as no marker or as a damaged list,
// never past their end.
#include "launcher/cache_marker.h"
#include "launcher/executable_path.h"
#include "tests/support/on_target.h"
#include "tests/support/scenario.h"
#include "tests/support/text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>
#include <wchar.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

// The texts of the test build that a test may choose (build/build_texts.cpp.in).
extern const wchar_t *onefile_test_cache_key;

namespace {

// The 32 characters a kept directory's name starts with; the default name adds "-1" after them,
// and the marker cases below cut or change this same text.
const char key[] = "0123456789abcdef0123456789abcdef";
// A one-character C string holding the separator that ON_TARGET picks, so it can be joined onto
// std::string paths.
const char separator[] = {static_cast<char>(ON_TARGET('/', '\\')), 0};

// A directory named as the cache names a payload's: the key, then a generation.
struct kept_directory {
    std::string path;
    std::wstring wide_path, wide_name;

    // Each instance gets its own scratch directory with the kept directory inside it, and wide
    // copies of the path and name for the wide-text marker calls.
    explicit kept_directory(const char *tag, const std::string &name = std::string(key) + "-1") {
        path = make_scratch_directory(tag) + separator + name;
        std::filesystem::create_directory(path);
        wide_path = widen_ascii(path);
        wide_name = widen_ascii(name);
    }
    // Removes the parent scratch directory, not only the kept one, so the marker and any payload
    // files written beside it go too.
    ~kept_directory() { std::filesystem::remove_all(std::filesystem::path(path).parent_path()); }
    std::string marker_path() const { return path + separator + utf8_of(cache_marker_name); }
};

// A marker as the launcher lays it out, from its parts.
struct marker_bytes {
    std::string bytes;

    marker_bytes &raw(const std::string &text) {
        bytes += text;
        return *this;
    }
    template <typename number> marker_bytes &value(number n) {
        // Appends n's bytes as they lie in memory, in host order: 4 bytes for a uint32_t, 8 for a
        // uint64_t, just as a marker written on this machine holds them.
        bytes.append(reinterpret_cast<const char *>(&n), sizeof n);
        return *this;
    }
    // A length-prefixed wide text; units may say otherwise than the text.
    marker_bytes &wide(const std::wstring &text, uint32_t units) {
        // A 4-byte unit count, then the text's wchar_t units; the bytes per unit follow the
        // platform's wchar_t, so markers built here match only this platform's reader.
        value(units);
        bytes.append(reinterpret_cast<const char *>(text.data()), text.size() * sizeof(wchar_t));
        return *this;
    }
    marker_bytes &wide(const std::wstring &text) {
        return wide(text, static_cast<uint32_t>(text.size()));
    }
    marker_bytes &file(uint64_t size, uint64_t identity, const std::wstring &name) {
        // An entry is an 8-byte size, an 8-byte identity, then the name as length-prefixed wide
        // text.
        return value(size).value(identity).wide(name);
    }
};

// A 16-byte magic line, the 32-byte key, then the owner's path; the defaults give the layout that
// reads as current.
marker_bytes header(const char *magic = "onefile-cache 3\n", const std::string &owner_key = key) {
    return marker_bytes().raw(magic).raw(owner_key).wide(L"/opt/app/launcher");
}

struct listed_file {
    std::string name;
    uint64_t size, identity;
};

// Every file the marker lists, and whether the list ended damaged.
std::vector<listed_file> files_of(const cache_marker &marker, bool *damaged) {
    std::vector<listed_file> files;
    // Reading starts at the list's offset in the marker; next_cache_marker_file moves at past each
    // whole entry it returns.
    size_t at = marker.files_at;
    // 64 units: the case with a 64-unit name relies on this not being enough.
    wchar_t name[64];
    cache_file file;
    while (next_cache_marker_file(marker, &at, name, sizeof name / sizeof *name, &file, damaged)) {
        files.push_back({utf8_of(name), file.size, file.identity});
        // identity_at must point at the identity's own bytes inside the read data.
        EXPECT_EQ(memcmp(marker.data + file.identity_at, &file.identity, sizeof file.identity), 0);
    }
    return files;
}

// The inode number on POSIX, or 0 when stat fails, for comparing with the identity the writer
// recorded.
uint64_t identity_of(const std::string &path) {
#ifdef _WIN32
    (void)path;
    return 0; // the system gives none
#else
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? static_cast<uint64_t>(status.st_ino) : 0;
#endif
}

TEST(CacheMarker, WhatARunWritesALaterRunReadsBack) {
    kept_directory kept("cache_marker");
    const std::vector<std::pair<std::string, std::string>> written = {
        {"main.lib", "entry"}, {"data", std::string(3000, 'x')}, {"empty", ""}};
    std::wstring wide_key = widen_ascii(key);
    // The writer takes the key from this text; it must outlive the writing, and is reset
    // afterwards for the tests that follow.
    onefile_test_cache_key = wide_key.c_str();
    // Writing follows begin, note for each file, write, end; the files exist before they are
    // noted.
    begin_cache_marker();
    for (const auto &file : written) {
        write_file(kept.path + separator + file.first, file.second);
        note_cache_marker_file(widen_ascii(file.first).c_str(), file.second.size());
    }
    // The marker goes into the kept directory itself.
    ASSERT_TRUE(write_cache_marker(kept.wide_path.c_str()));
    end_cache_marker();
    onefile_test_cache_key = L"";

    cache_marker marker;
    ASSERT_TRUE(read_cache_marker(kept.wide_path.c_str(), kept.wide_name.c_str(), &marker));
    EXPECT_TRUE(marker.current);
    wchar_t owner[4096];
    ASSERT_TRUE(cache_marker_owner(marker, owner, sizeof owner / sizeof *owner));
    // The owner recorded is this process's executable path in its resolved form.
    EXPECT_EQ(std::wstring(owner), get_executable_path(resolved_form));
    // Set to the opposite of the expected result, so the check shows files_of cleared it.
    bool damaged = true;
    std::vector<listed_file> files = files_of(marker, &damaged);
    EXPECT_FALSE(damaged);
    ASSERT_EQ(files.size(), written.size());
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(written[i].first);
        EXPECT_EQ(files[i].name, written[i].first);
        EXPECT_EQ(files[i].size, written[i].second.size());
        EXPECT_EQ(files[i].identity, identity_of(kept.path + separator + written[i].first));
    }
    // The owner's text does not fit a smaller buffer.
    EXPECT_FALSE(cache_marker_owner(marker, owner, wcslen(owner)));
    // The reader's buffer belongs to the caller, who releases it with free.
    free(marker.data);
}

TEST(CacheMarker, AListedFileThatIsNotThereLeavesNoMarker) {
    kept_directory kept("cache_marker");
    // A launcher's key is always whole; the test build's own is empty.
    std::wstring wide_key = widen_ascii(key);
    onefile_test_cache_key = wide_key.c_str();
    begin_cache_marker();
    note_cache_marker_file(L"never-written", 1);
    // A noted file missing from the directory makes the write fail before any marker file is left
    // behind.
    EXPECT_FALSE(write_cache_marker(kept.wide_path.c_str()));
    end_cache_marker();
    onefile_test_cache_key = L"";
    EXPECT_FALSE(std::filesystem::exists(kept.marker_path()));
}

TEST(CacheMarker, OnlyALaunchersMarkerForTheDirectorysKeyIsRead) {
    {
        kept_directory kept("cache_marker");
        cache_marker marker;
        // With no marker file at all, nothing is read.
        EXPECT_FALSE(read_cache_marker(kept.wide_path.c_str(), kept.wide_name.c_str(), &marker));
    }
    std::string other_key = key;
    // This differs from the directory's key only in its last character.
    other_key[31] = 'e';
    // The header and one entry; the cases cut or vary this.
    const std::string whole = header().file(5, 7, L"main.lib").bytes;
    const struct {
        const char *trace;
        std::string marker;
        const char *name; // the directory's, when not the key's
        bool read, current;
    } cases[] = {
        {"an empty marker", "", nullptr, false, false},
        {"this layout", whole, nullptr, true, true},
        {"the previous layout: known, never used", header("onefile-cache 2\n").bytes, nullptr, true,
         false},
        {"another program's file", "onefile-cache 9\n" + whole.substr(16), nullptr, false, false},
        {"another payload's key", header("onefile-cache 3\n", other_key).bytes, nullptr, false,
         false},
        {"a directory name shorter than a key", whole, "0123456789abcdef", false, false},
        {"cut short in the key", whole.substr(0, 30), nullptr, false, false},
        {"cut short before the owner", whole.substr(0, 16 + 32 + 2), nullptr, false, false},
        {"cut short in the owner", whole.substr(0, 16 + 32 + 4 + 3 * sizeof(wchar_t)), nullptr,
         false, false},
        {"an owner of no units", marker_bytes().raw("onefile-cache 3\n").raw(key).wide(L"").bytes,
         nullptr, false, false},
        {"an owner longer than the file",
         marker_bytes().raw("onefile-cache 3\n").raw(key).wide(L"/a", 4000).bytes, nullptr, false,
         false},
        {"an owner with a zero unit",
         marker_bytes().raw("onefile-cache 3\n").raw(key).wide(std::wstring(L"/a\0b", 4)).bytes,
         nullptr, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.trace);
        kept_directory kept("cache_marker");
        write_file(kept.marker_path(), c.marker);
        std::wstring name = c.name != nullptr ? widen_ascii(c.name) : kept.wide_name;
        // Filled with values that cannot come from a read, so a failed read is seen to reset data
        // to null.
        cache_marker marker = {reinterpret_cast<unsigned char *>(1), 1, 1, true};
        EXPECT_EQ(read_cache_marker(kept.wide_path.c_str(), name.c_str(), &marker), c.read);
        if (c.read) {
            EXPECT_EQ(marker.current, c.current);
            // The size of a read marker is the whole file's, here 16 + 32 + 4 + units of the owner
            // and the entry.
            EXPECT_EQ(marker.size, c.marker.size());
            free(marker.data);
        } else {
            EXPECT_EQ(marker.data, nullptr);
        }
    }
}

TEST(CacheMarker, AListCutShortOrOverlongEndsDamagedAfterItsWholeEntries) {
    const std::string good = header().file(5, 7, L"main.lib").bytes;
    const struct {
        const char *trace;
        std::string marker;
        size_t whole_entries;
        bool damaged;
    } cases[] = {
        {"no files", header().bytes, 0, false},
        {"two entries", header().file(5, 7, L"main.lib").file(0, 9, L"b").bytes, 2, false},
        {"cut short in a size", good + "\1\2\3", 1, true},
        {"cut short in an identity", good + std::string(12, '\1'), 1, true},
        {"cut short in a name", good.substr(0, good.size() - 1), 0, true},
        {"a name of no units", marker_bytes{good}.file(1, 1, L"").bytes, 1, true},
        {"a name longer than the reader takes",
         marker_bytes{good}.file(1, 1, std::wstring(64, L'n')).bytes, 1, true},
        {"a name longer than the file",
         marker_bytes{good}.value(uint64_t(1)).value(uint64_t(1)).wide(L"n", 0xffffffffu).bytes, 1,
         true},
        {"a name with a zero unit", marker_bytes{good}.file(1, 1, std::wstring(L"a\0b", 3)).bytes,
         1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.trace);
        kept_directory kept("cache_marker");
        write_file(kept.marker_path(), c.marker);
        cache_marker marker;
        ASSERT_TRUE(read_cache_marker(kept.wide_path.c_str(), kept.wide_name.c_str(), &marker));
        // Preset to the opposite of the expected result, so the comparison proves files_of set it
        // either way.
        bool damaged = !c.damaged;
        // Whole entries before the damage still come back: "cut short in a size" appends three
        // bytes after one good entry and yields one, while dropping good's last byte breaks its
        // only entry and yields none.
        EXPECT_EQ(files_of(marker, &damaged).size(), c.whole_entries);
        EXPECT_EQ(damaged, c.damaged);
        free(marker.data);
    }
}

} // namespace
