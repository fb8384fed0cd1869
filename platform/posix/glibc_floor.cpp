// The native launcher image on glibc for x86-64 runs on glibc 2.28 and later.
//
// Built against a newer glibc, the linker binds each call to the newest version
// of its symbol: dlopen@GLIBC_2.34 (libdl merged into libc), pthread_create@GLIBC_2.34
// (libpthread merged too), stat, lstat, fstat and fstatat@GLIBC_2.33 (before,
// wrappers around __xstat and its kin), __libc_start_main@GLIBC_2.34 from the start-up object. The
// image is linked with --wrap for each of these, so that every call, those of the static libstdc++
// included, comes here and goes on to the version that glibc 2.28 already had (libdl.so.2 and
// libpthread.so.0 are linked for that glibc). A newer glibc keeps those versions for old programs,
// so the image runs there alike.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

extern "C" {

void *onefile_dlopen(const char *file, int mode);
void *onefile_dlsym(void *handle, const char *name);
char *onefile_dlerror(void);
int onefile_pthread_create(pthread_t *thread, const pthread_attr_t *attributes,
                           void *(*start)(void *), void *argument);
int onefile_pthread_detach(pthread_t thread);
int onefile_pthread_once(pthread_once_t *once, void (*routine)(void));
int onefile_pthread_key_create(pthread_key_t *key, void (*destructor)(void *));
int onefile_pthread_sigmask(int how, const sigset_t *set, sigset_t *old);
int onefile_lxstat(int version, const char *path, struct stat *info);
int onefile_xstat(int version, const char *path, struct stat *info);
int onefile_fxstat(int version, int descriptor, struct stat *info);
int onefile_fxstatat(int version, int directory, const char *path, struct stat *info, int flags);
typedef int (*main_function)(int, char **, char **);
typedef void (*init_function)(int, char **, char **);
int onefile_libc_start_main(main_function main, int argc, char **argv, init_function init,
                            void (*fini)(void), void (*rtld_fini)(void), void *stack_end);
}

__asm__(".symver onefile_dlopen, dlopen@GLIBC_2.2.5");
__asm__(".symver onefile_dlsym, dlsym@GLIBC_2.2.5");
__asm__(".symver onefile_dlerror, dlerror@GLIBC_2.2.5");
__asm__(".symver onefile_pthread_create, pthread_create@GLIBC_2.2.5");
__asm__(".symver onefile_pthread_detach, pthread_detach@GLIBC_2.2.5");
__asm__(".symver onefile_pthread_once, pthread_once@GLIBC_2.2.5");
__asm__(".symver onefile_pthread_key_create, __pthread_key_create@GLIBC_2.2.5");
__asm__(".symver onefile_pthread_sigmask, pthread_sigmask@GLIBC_2.2.5");
__asm__(".symver onefile_lxstat, __lxstat@GLIBC_2.2.5");
__asm__(".symver onefile_xstat, __xstat@GLIBC_2.2.5");
__asm__(".symver onefile_fxstat, __fxstat@GLIBC_2.2.5");
__asm__(".symver onefile_fxstatat, __fxstatat@GLIBC_2.4");
__asm__(".symver onefile_libc_start_main, __libc_start_main@GLIBC_2.2.5");

// The linker's bounds of the image's constructor table.
extern "C" init_function __init_array_start[] __attribute__((visibility("hidden")));
extern "C" init_function __init_array_end[] __attribute__((visibility("hidden")));

// The image's constructors. A start-up object of glibc 2.34 or later leaves them
// to __libc_start_main@GLIBC_2.34; the older entry runs the init function it is
// given instead (and so does the compatible entry of a newer glibc, in place of
// its own walk), so the start-up passes this one.
static void run_constructors(int argc, char **argv, char **environment) {
    for (init_function *constructor = __init_array_start; constructor < __init_array_end;
         ++constructor) {
        (*constructor)(argc, argv, environment);
    }
}

// glibc 2.32 and later tell libstdc++ through this whether only one thread runs;
// before, libstdc++ had no such hint. 0: always take the thread-safe path.
extern "C" {
char __libc_single_threaded = 0;

void *__wrap_dlopen(const char *file, int mode) {
    return onefile_dlopen(file, mode);
}
void *__wrap_dlsym(void *handle, const char *name) {
    return onefile_dlsym(handle, name);
}
char *__wrap_dlerror(void) {
    return onefile_dlerror();
}
int __wrap_pthread_create(pthread_t *thread, const pthread_attr_t *attributes,
                          void *(*start)(void *), void *argument) {
    return onefile_pthread_create(thread, attributes, start, argument);
}
int __wrap_pthread_detach(pthread_t thread) {
    return onefile_pthread_detach(thread);
}
int __wrap_pthread_once(pthread_once_t *once, void (*routine)(void)) {
    return onefile_pthread_once(once, routine);
}
int __wrap___pthread_key_create(pthread_key_t *key, void (*destructor)(void *)) {
    return onefile_pthread_key_create(key, destructor);
}
int __wrap_pthread_sigmask(int how, const sigset_t *set, sigset_t *old) {
    return onefile_pthread_sigmask(how, set, old);
}
// The stat layout of x86-64 Linux, version 1 of __lxstat.
int __wrap_lstat(const char *path, struct stat *info) {
    return onefile_lxstat(1, path, info);
}
int __wrap_stat(const char *path, struct stat *info) {
    return onefile_xstat(1, path, info);
}
int __wrap_fstat(int descriptor, struct stat *info) {
    return onefile_fxstat(1, descriptor, info);
}
int __wrap_fstatat(int directory, const char *path, struct stat *info, int flags) {
    return onefile_fxstatat(1, directory, path, info, flags);
}
int __wrap___libc_start_main(main_function main, int argc, char **argv, init_function,
                             void (*fini)(void), void (*rtld_fini)(void), void *stack_end) {
    return onefile_libc_start_main(main, argc, argv, run_constructors, fini, rtld_fini, stack_end);
}
}
