// The payload decoder's memory from the platform: blocks of every size, the small
// ones from the heap, can be written end to end and given back; on POSIX a large
// block starts at a 2 MiB boundary.
#include "platform/platform.h"
#include "tests/support/on_target.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>
#include <vector>

TEST(PlatformMemory, BlocksOfEverySizeAreWritableAndGivenBack) {
    const size_t sizes[] = {1, 131072, (size_t(1) << 20) - 1, size_t(1) << 20,
                            (size_t(1) << 27) + 131072 + 160};
    for (size_t size : sizes) {
        unsigned char *block =
            static_cast<unsigned char *>(platform_allocate_buffer(nullptr, size));
        ASSERT_NE(block, nullptr) << size;
        memset(block, 0x5A, size);
        EXPECT_EQ(block[size - 1], 0x5A);
        platform_release_buffer(nullptr, block);
    }
}

TEST(PlatformMemory, MoreLiveLargeBlocksThanTheSystemKeepsApart) {
    std::vector<unsigned char *> blocks;
    for (int i = 0; i < 12; ++i) {
        blocks.push_back(static_cast<unsigned char *>(platform_allocate_buffer(nullptr, 3 << 20)));
        ASSERT_NE(blocks.back(), nullptr);
        blocks.back()[0] = static_cast<unsigned char>(i);
    }
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(blocks[i][0], i);
        platform_release_buffer(nullptr, blocks[i]);
    }
}

TEST(PlatformMemory, LargeBlocksStartAtAHugePageBoundary) {
    if (ON_TARGET(false, true)) {
        GTEST_SKIP() << "the heap's blocks have no boundary to keep";
    }
    void *block = platform_allocate_buffer(nullptr, size_t(1) << 27);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % (uintptr_t(2) << 20), 0u);
    platform_release_buffer(nullptr, block);
}
