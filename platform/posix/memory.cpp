// POSIX: memory for the payload decoder.
#include "platform/platform.h"

#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>

// The decoder's history (2^27 bytes for the largest window) is written front to
// back once: with 4 KiB pages every first touch is a fault and the decoder's
// matches miss the TLB all over it. Blocks this large get a mapping of their own,
// aligned to 2 MiB and offered to the kernel for transparent huge pages.
static const size_t huge_page_size = size_t(2) << 20;
static const size_t mapped_block_threshold = size_t(1) << 20;

// The decoder holds one such block at a time; a few slots leave room.
struct mapped_block {
    void *block;
    void *base;
    size_t length;
};
static mapped_block mapped_blocks[8];

void *platform_allocate_buffer(void *, size_t size) {
    mapped_block *slot = nullptr;
    for (mapped_block &candidate : mapped_blocks) {
        if (candidate.block == nullptr) {
            slot = &candidate;
            break;
        }
    }
    if (size < mapped_block_threshold || slot == nullptr || size > SIZE_MAX / 2) {
        return malloc(size);
    }
    size_t huge_length = (size + huge_page_size - 1) & ~(huge_page_size - 1);
    size_t length = huge_length + huge_page_size; // room to move the start to a boundary
    void *base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        return nullptr;
    }
    uintptr_t start = (reinterpret_cast<uintptr_t>(base) + huge_page_size - 1) &
                      ~static_cast<uintptr_t>(huge_page_size - 1);
    void *block = reinterpret_cast<void *>(start);
#ifdef MADV_HUGEPAGE
    // Advice only: where the kernel declines, the block keeps small pages.
    madvise(block, huge_length, MADV_HUGEPAGE);
#endif
    *slot = {block, base, length};
    return block;
}

void platform_release_buffer(void *, void *block) {
    if (block == nullptr) {
        return;
    }
    for (mapped_block &slot : mapped_blocks) {
        if (slot.block == block) {
            munmap(slot.base, slot.length);
            slot = {nullptr, nullptr, 0};
            return;
        }
    }
    free(block);
}
