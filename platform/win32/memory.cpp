// Windows: memory for the payload decoder, from the C runtime's heap.
#include "platform/platform.h"

#include <stdlib.h>

void *platform_allocate_buffer(void *, size_t size) {
    return malloc(size);
}

void platform_release_buffer(void *, void *block) {
    free(block);
}
