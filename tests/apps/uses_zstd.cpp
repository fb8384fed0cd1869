// A main library that imports Debian's libzstd, which the packer collects.
#include <stdio.h>
#include <wchar.h>
#include <zstd.h>

extern "C" __attribute__((visibility("default"))) int run_code(int, wchar_t **, const wchar_t *) {
    printf("zstd %u\n", ZSTD_versionNumber());
    return 0;
}
