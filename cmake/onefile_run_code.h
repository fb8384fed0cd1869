/* Included ahead of every C and C++ source of an onefile_app_library target: the
 * entry is declared exported here, so the application's own definition,
 * `extern "C" int run_code(...)`, needs no mark of its own, while everything
 * else of the library stays hidden. A definition with another signature than
 * the one the launcher calls fails to compile against this declaration. */
#ifndef ONEFILE_RUN_CODE_H
#define ONEFILE_RUN_CODE_H

#ifdef __cplusplus
#include <cstddef>
extern "C" {
#else
#include <stddef.h>
#endif

#ifdef _WIN32
__declspec(dllexport)
#else
__attribute__((visibility("default")))
#endif
    int run_code(int argc, wchar_t **argv, const wchar_t *main_library_path);

#ifdef __cplusplus
}
#endif

#endif
