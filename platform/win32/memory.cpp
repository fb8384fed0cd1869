// Windows: memory for the payload decoder, from the C runtime's heap; the
// payload's pages in the image.
#include "platform/platform.h"
#include "platform/stand_in.h"

#include "platform/win32/windows_api.h"

#include <stdlib.h>

void *platform_allocate_buffer(void *opaque, size_t size) {
    PLATFORM_STAND_IN(allocate_buffer, (opaque, size));
    return malloc(size);
}

void platform_release_buffer(void *, void *block) {
    free(block);
}

// Windows maps an image's pages on first touch, reading ahead in clusters of its
// own; PrefetchVirtualMemory came only with Windows 8, so nothing is asked.
void platform_fetch_image_pages(const void *, size_t) {}

// Unlocking pages that were never locked takes them out of the working set: the
// system may then reuse them, and reads them from the image again if touched.
void platform_give_back_image_pages(const void *start, size_t length) {
    if (length != 0) {
        VirtualUnlock(const_cast<void *>(start), length);
    }
}

bool platform_image_is_whole(const void *data, size_t size) {
    PLATFORM_STAND_IN(image_is_whole, (data, size));
    return true;
}
