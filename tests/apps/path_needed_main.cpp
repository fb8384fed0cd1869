// A main library linked against a library without a soname by a relative path
// (../lib/libq.so), so that its import names that path.
#include <stdio.h>
#include <wchar.h>

extern "C" int q_value(void);

extern "C" __attribute__((visibility("default"))) int run_code(int, wchar_t **, const wchar_t *) {
    printf("q %d\n", q_value());
    return 0;
}
