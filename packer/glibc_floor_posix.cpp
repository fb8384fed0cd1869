// What onefile-pack needs beyond the launcher's glibc_floor.cpp to start on glibc
// 2.28, as its launchers do.
//
// pow is bound to pow@GLIBC_2.29 (the faster one, same results) by a newer libm,
// pthread_join to the version of glibc 2.34, where libpthread went into libc;
// both calls go on to the versions 2.28 has. arc4random (glibc 2.36), which the
// static C++ runtime's random_device asks for, is made of getrandom (2.25).
// __libc_single_threaded (2.32) is a flag that the C++ runtime reads to skip
// atomic reference counts; the packer runs worker threads, so here it is always
// clear, and every count stays atomic, as on an older glibc.
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/random.h>

extern "C" {

double onefile_pow(double base, double exponent);
int onefile_pthread_join(pthread_t thread, void **result);
__asm__(".symver onefile_pow, pow@GLIBC_2.2.5");
__asm__(".symver onefile_pthread_join, pthread_join@GLIBC_2.2.5");

double __wrap_pow(double base, double exponent) {
    return onefile_pow(base, exponent);
}

int __wrap_pthread_join(pthread_t thread, void **result) {
    return onefile_pthread_join(thread, result);
}

uint32_t __wrap_arc4random(void) {
    uint32_t value;
    for (;;) {
        ssize_t got = getrandom(&value, sizeof value, 0);
        if (got == static_cast<ssize_t>(sizeof value)) {
            return value;
        }
        if (got < 0 && errno != EINTR) {
            abort(); // as arc4random itself does when the kernel gives no randomness
        }
    }
}

char __wrap___libc_single_threaded = 0;
}
