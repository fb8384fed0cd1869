#include "tests/support/scenario.h"

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    run_requested_scenario();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
