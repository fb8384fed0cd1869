#include "platform/platform.h"
#include "tests/support/scenario.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <string.h>
#endif

int main(int argc, char **argv) {
#ifndef _WIN32
    // The launcher's POSIX entry hands its vector to the platform layer; so does this
    // one, so that a scenario re-starting the binary passes its arguments on. Windows
    // splits its own command line.
    platform_set_arguments(argc, argv);
#else
    // ctest reads the list of cases line by line: in the C runtime's text mode each
    // name would end with a CR.
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--gtest_list_tests") == 0) {
            _setmode(_fileno(stdout), _O_BINARY);
        }
    }
#endif
    run_requested_scenario();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
