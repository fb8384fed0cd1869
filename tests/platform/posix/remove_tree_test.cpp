// POSIX removal of a target directory: what the application left in it that a
// careless walk would stumble on or reach through. Each removal runs in a forked
// child, so that it can run as another user or under a low descriptor limit.
#include "platform/platform.h"
#include "tests/support/scenario.h"
#include "tests/support/text.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <functional>
#include <string.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A user that owns nothing here, for what permissions must show even to root.
const uid_t other_user = 65534;

bool exists(const std::string &path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

void remove_tree(const std::string &path) {
    platform_remove_tree(widen_ascii(path).c_str());
}

// Runs work in a forked child, as other_user when this test runs as root; its
// result is the child's exit code.
int in_child(bool as_other_user, const std::function<int()> &work) {
    pid_t pid = fork();
    if (pid == 0) {
        if (as_other_user && geteuid() == 0 &&
            (setresgid(other_user, other_user, other_user) != 0 ||
             setresuid(other_user, other_user, other_user) != 0)) {
            _exit(90);
        }
        _exit(work());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class RemoveTree : public ::testing::Test {
  protected:
    void SetUp() override {
        base = make_scratch_directory("remove");
        // other_user's removals make their trees in it.
        if (geteuid() == 0 && chown(base.c_str(), other_user, other_user) != 0) {
            ADD_FAILURE() << "cannot hand " << base << " over";
        }
        target = base + "/onefile_target";
    }
    void TearDown() override { run_program_rm(base); }
    static void run_program_rm(const std::string &path) {
        std::string command = "chmod -R u+rwx '" + path + "' 2>/dev/null; rm -rf '" + path + "'";
        if (system(command.c_str()) != 0) {
            ADD_FAILURE() << "cannot clean " << path;
        }
    }
    std::string base, target;
};

TEST_F(RemoveTree, AMountPointInsideStaysWithWhatItHoldsAndTheRestGoes) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting needs root";
    }
    struct mount_case {
        const char *name;
        bool bind; // a bind mount of this file system, which st_dev cannot tell apart
    } cases[] = {{"bind mount of the same file system", true}, {"tmpfs", false}};
    for (const mount_case &row : cases) {
        SCOPED_TRACE(row.name);
        std::string outside = base + "/outside";
        ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
        write_file(outside + "/keep.txt", "not the launcher's");
        ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((target + "/a").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((target + "/a/mounted").c_str(), 0700), 0);
        write_file(target + "/a/unpacked.txt", "the launcher's");
        write_file(target + "/z.txt", "the launcher's");
        std::string point = target + "/a/mounted";
        int mounted = row.bind ? mount(outside.c_str(), point.c_str(), nullptr, MS_BIND, nullptr)
                               : mount("tmpfs", point.c_str(), "tmpfs", 0, "size=1m");
        ASSERT_EQ(mounted, 0) << strerror(errno);
        if (!row.bind) {
            write_file(point + "/keep.txt", "not the launcher's");
        }
        remove_tree(target);
        bool kept = read_file(point + "/keep.txt") == "not the launcher's";
        bool rest_gone = !exists(target + "/a/unpacked.txt") && !exists(target + "/z.txt");
        umount2(point.c_str(), MNT_DETACH);
        EXPECT_TRUE(kept);
        EXPECT_TRUE(rest_gone);
        if (row.bind) {
            EXPECT_EQ(read_file(outside + "/keep.txt"), "not the launcher's");
        }
        // The mount point stays, and so do the folders above it.
        EXPECT_TRUE(exists(point));
        run_program_rm(target);
        run_program_rm(outside);
    }
}

// Plain files go as the listing names them, without a look of their own: one
// that cannot go (a file mounted over it) stays, and the walk goes on past it.
TEST_F(RemoveTree, AFileMountedOverAnUnpackedFileStaysAndTheRestGoes) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting needs root";
    }
    std::string outside = base + "/keep.txt";
    write_file(outside, "not the launcher's");
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((target + "/a").c_str(), 0700), 0);
    std::string point = target + "/a/mounted.txt";
    write_file(point, "the launcher's");
    write_file(target + "/a/unpacked.txt", "the launcher's");
    write_file(target + "/z.txt", "the launcher's");
    ASSERT_EQ(mount(outside.c_str(), point.c_str(), nullptr, MS_BIND, nullptr), 0)
        << strerror(errno);
    remove_tree(target);
    bool kept = read_file(point) == "not the launcher's";
    bool rest_gone = !exists(target + "/a/unpacked.txt") && !exists(target + "/z.txt");
    umount2(point.c_str(), MNT_DETACH);
    EXPECT_TRUE(kept);
    EXPECT_TRUE(rest_gone);
    EXPECT_EQ(read_file(outside), "not the launcher's");
    run_program_rm(target);
}

TEST_F(RemoveTree, FoldersTheApplicationMadeReadOnlyAreRemoved) {
    struct permission_case {
        const char *folder; // below the target directory; "" for itself
        mode_t mode;
    } cases[] = {{"sub", 0000}, {"sub", 0555}, {"sub/deeper", 0500}, {"", 0500}, {"", 0000}};
    for (const permission_case &row : cases) {
        SCOPED_TRACE(std::string("chmod ") + std::to_string(row.mode) + " T/" + row.folder);
        std::string target_path = target;
        int code = in_child(true, [&] {
            if (mkdir(target_path.c_str(), 0700) != 0 ||
                mkdir((target_path + "/sub").c_str(), 0700) != 0 ||
                mkdir((target_path + "/sub/deeper").c_str(), 0700) != 0) {
                return 91;
            }
            write_file(target_path + "/sub/deeper/file", "x");
            write_file(target_path + "/sub/file", "x");
            write_file(target_path + "/file", "x");
            std::string folder = target_path + (*row.folder ? "/" : "") + row.folder;
            if (chmod(folder.c_str(), row.mode) != 0) {
                return 92;
            }
            remove_tree(target_path);
            return 0;
        });
        EXPECT_EQ(code, 0);
        EXPECT_FALSE(exists(target));
        run_program_rm(target);
    }
}

TEST_F(RemoveTree, ATreeDeeperThanTheDescriptorLimitIsRemoved) {
    const int depth = 1100;
    std::string target_path = target;
    int code = in_child(false, [&] {
        struct rlimit limit = {64, 64};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0 || mkdir(target_path.c_str(), 0700) != 0) {
            return 91;
        }
        int fd = open(target_path.c_str(), O_RDONLY | O_DIRECTORY);
        for (int level = 0; level < depth && fd >= 0; ++level) {
            if (mkdirat(fd, "d", 0700) != 0) {
                return 92;
            }
            int file = openat(fd, "f", O_WRONLY | O_CREAT, 0600);
            close(file);
            int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
            close(fd);
            fd = next;
        }
        if (fd < 0) {
            return 93;
        }
        close(fd);
        remove_tree(target_path);
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(exists(target));
}

} // namespace
