// POSIX: memory for the payload decoder, and the payload's pages in the image.
#include "platform/platform.h"
#include "platform/stand_in.h"
#include "platform/posix/internal.h"

#include <link.h> // dl_iterate_phdr
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22 // Linux 5.14; older kernels refuse it with EINVAL
#endif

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

void *platform_allocate_buffer(void *opaque, size_t size) {
    PLATFORM_STAND_IN(allocate_buffer, (opaque, size));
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

// The whole pages inside [start, start + length): their start and length, or a
// length of 0.
static void whole_pages(const void *start, size_t length, char **first, size_t *count) {
    uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    uintptr_t begin = (reinterpret_cast<uintptr_t>(start) + page - 1) & ~(page - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(start) + length) & ~(page - 1);
    *first = reinterpret_cast<char *>(begin);
    *count = end > begin ? end - begin : 0;
}

void platform_fetch_image_pages(const void *start, size_t length) {
    char *first;
    size_t count;
    whole_pages(start, length, &first, &count);
    if (count == 0) {
        return;
    }
    // A file mapping otherwise takes a fault for every 16 pages (the kernel's
    // fault-around); a kernel without populate at least starts reading ahead.
    if (madvise(first, count, MADV_POPULATE_READ) != 0) {
        madvise(first, count, MADV_WILLNEED);
    }
}

void platform_give_back_image_pages(const void *start, size_t length) {
    char *first;
    size_t count;
    whole_pages(start, length, &first, &count);
    if (count != 0) {
        madvise(first, count, MADV_DONTNEED);
    }
}

struct image_extent {
    uintptr_t data;
    size_t data_size;
    uint64_t file_end;   // of the last byte a loadable segment takes from the file
    bool data_cut_short; // the segment that begins at data holds less of it
};

// The main program's loadable segments: the first object dl_iterate_phdr visits.
static int main_program_extent(struct dl_phdr_info *info, size_t, void *context) {
    image_extent *extent = static_cast<image_extent *>(context);
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD) {
            continue;
        }
        if (header.p_offset + header.p_filesz > extent->file_end) {
            extent->file_end = header.p_offset + header.p_filesz;
        }
        if (info->dlpi_addr + header.p_vaddr == extent->data &&
            header.p_filesz < extent->data_size) {
            extent->data_cut_short = true;
        }
    }
    return 1;
}

bool platform_image_is_whole(const void *data, size_t size) {
    PLATFORM_STAND_IN(image_is_whole, (data, size));
    image_extent extent = {reinterpret_cast<uintptr_t>(data), size, 0, false};
    dl_iterate_phdr(main_program_extent, &extent);
    if (extent.data_cut_short) {
        return false;
    }
    // The running image itself, even where its path now names another file or none;
    // a stat, so the launcher still never opens its own file.
    struct stat image;
    if (stat("/proc/self/exe", &image) != 0) {
        return true;
    }
    return static_cast<uint64_t>(image.st_size) >= extent.file_end;
}
