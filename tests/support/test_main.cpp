#include "platform/platform.h"
#include "tests/support/scenario.h"

#include <gtest/gtest.h>

int main(int argc, char **argv) {
#ifndef _WIN32
    // The launcher's POSIX entry hands its vector to the platform layer; so does this
    // one, so that a scenario re-starting the binary passes its arguments on. Windows
    // splits its own command line.
    platform_set_arguments(argc, argv);
#endif
    run_requested_scenario();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
