// POSIX reading of a whole small file (a kept directory's marker): only the regular
// file that was measured is read, and nothing that is not one may block or lead
// elsewhere.
#include "platform/platform.h"
#include "tests/support/scenario.h"
#include "tests/support/text.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct read_result {
    bool read;
    std::string data;
    long error;
};

read_result read_whole(const std::string &path, size_t limit) {
    size_t size = 0;
    platform_set_last_error(0);
    char *data = static_cast<char *>(platform_read_file(widen_ascii(path).c_str(), limit, &size));
    read_result result = {data != nullptr, data != nullptr ? std::string(data, size) : "",
                          platform_last_error()};
    free(data);
    return result;
}

TEST(ReadFile, OnlyTheRegularFileThatWasMeasuredIsRead) {
    std::string base = make_scratch_directory("read");
    std::string file = base + "/marker";
    write_file(file, "twelve bytes");
    ASSERT_EQ(mkfifo((base + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink(file.c_str(), (base + "/link").c_str()), 0);

    read_result whole = read_whole(file, 12);
    EXPECT_TRUE(whole.read);
    EXPECT_EQ(whole.data, "twelve bytes");
    EXPECT_FALSE(read_whole(file, 11).read) << "over the limit";
    EXPECT_FALSE(read_whole(base + "/fifo", 100).read) << "a FIFO";
    EXPECT_FALSE(read_whole(base + "/link", 100).read) << "a link";
    EXPECT_FALSE(read_whole(base + "/none", 100).read) << "nothing there";
    for (const char *name : {"/marker", "/fifo", "/link"}) {
        unlink((base + name).c_str());
    }
    rmdir(base.c_str());
}

// A file that holds less than its size says: a sysfs attribute is measured at a
// page and holds a line, as a marker that another run truncates under the reader.
TEST(ReadFile, AFileShorterThanItsSizeIsRefusedAsAnInputError) {
    const char *attribute = "/sys/devices/system/cpu/online";
    struct stat info;
    if (stat(attribute, &info) != 0 || info.st_size <= 16) {
        GTEST_SKIP() << "no sysfs attribute measured larger than it is";
    }
    read_result result = read_whole(attribute, 1u << 20);
    EXPECT_FALSE(result.read) << result.data;
    EXPECT_EQ(result.error, EIO);
}

} // namespace
