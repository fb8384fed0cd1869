// How a run finds the application's libraries, end to end: never in the current
// directory.
#include "tests/launcher/hard_conditions.h"

namespace {

class MainLibraryEndToEnd : public HardConditions {};

TEST_P(MainLibraryEndToEnd, LibrariesAreNeverTakenFromTheCurrentDirectory) {
    // The decoy lies in the current directory only: the main library cannot load.
    std::string current = work + "/current";
    mkdir(current.c_str(), 0700);
    run_process({{"cp", library_path("decoy"), current + "/"}, {}, "", ""});
    std::string lonely = work + "/lonely" + target->exe_suffix;
    std::string main = std::string("uses_decoy") + target->library_suffix;
    ASSERT_EQ(pack({"--main", main, "-o", lonely, make_app("uses_decoy")}).exit_code, 0);
    process_end result = run(lonely, {}, private_temp(), current);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("Error, load DLL. ([Error ", 0), 0u) << result.err;
    // Beside the main library in the target directory, the same library loads.
    std::string app = make_app("uses_decoy");
    run_process({{"cp", library_path("decoy"), app + "/"}, {}, "", ""});
    std::string paired = work + "/paired" + target->exe_suffix;
    ASSERT_EQ(pack({"--main", main, "-o", paired, app}).exit_code, 0);
    result = run(paired, {}, private_temp(), current);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(without_carriage_returns(result.out), "decoy answers 42\n");
    expect_nothing_left_in_temp();
}

ONEFILE_FOR_BOTH_TARGETS(MainLibraryEndToEnd);

} // namespace
