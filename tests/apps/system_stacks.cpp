// A main library that needs what every user's system provides: glibc's vector
// math (libmvec, which -O3 -ffast-math calls for a loop of cos), the graphics
// stack and the X client library.
#include <math.h>
#include <stdio.h>
#include <wchar.h>

extern "C" unsigned glGetError(void);
extern "C" void *XOpenDisplay(const char *);

static double values[1024];

extern "C" __attribute__((visibility("default"))) int run_code(int, wchar_t **, const wchar_t *) {
    double sum = 0;
    for (int i = 0; i < 1024; ++i) {
        values[i] = cos(i * 0.001);
    }
    for (int i = 0; i < 1024; ++i) {
        sum += values[i];
    }
    void *volatile imported[] = {reinterpret_cast<void *>(&glGetError),
                                 reinterpret_cast<void *>(&XOpenDisplay)};
    printf("sum %.1f, graphics %d\n", sum, imported[0] != nullptr && imported[1] != nullptr);
    return 0;
}
