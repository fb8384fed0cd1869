// What a run in the child role does with the directory it named: goes on there, goes
// on as a parent of its own, or ends with the line that says what is wrong.
#include "common/environment.h"
#include "launcher/instance_role.h"
#include "platform/platform.h"
#include "tests/support/on_target.h"
#include "tests/support/scenario.h"
#include "tests/support/text.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>

namespace {

TEST(ChildDirectory, AGoneFolderIsToldAsMissingUnlessAnotherRunMayStartItsOwn) {
    std::string work = make_scratch_directory("child_directory");
    std::wstring present = widen_ascii(work);
    std::wstring gone = widen_ascii(work + static_cast<char>(platform_separator) + "gone");
    const std::string parent = std::to_string(platform_parent_process_id());
    const std::string other = std::to_string(platform_parent_process_id() + 1);
    const char *missing_line =
        "Error, the folder '%ls' that this run's parent unpacked into is missing.";
    const struct {
        const char *trace;
        const std::wstring &directory;
        std::string named_parent; // QUARLO_ONEFILE_PARENT
        const char *line;         // null: no failure
        child_directory found;
    } cases[] = {
        {"its parent's folder", present, parent, nullptr, child_directory::own},
        // A launcher's own child whose folder went: no child of its own, and the
        // line names the folder, not the library it could not load.
        {"the folder of the parent that started it, gone", gone, parent, missing_line,
         child_directory::own},
        // Started from inside an application: where the system tells its parent,
        // it unpacks anew; where it does not, it may be a launcher's own child.
        {"a folder gone, named by a run that did not start it", gone, other,
         ON_TARGET(nullptr, missing_line),
         ON_TARGET(child_directory::not_its_own, child_directory::own)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.trace);
        set_env_var(parent_variable, widen_ascii(c.named_parent).c_str());
        child_directory found = child_directory::own;
        run_status status = confirm_child_directory(c.directory.c_str(), &found);
        set_env_var(parent_variable, nullptr);
        if (c.line == nullptr) {
            EXPECT_FALSE(status.failed()) << status.line;
        } else {
            ASSERT_TRUE(status.failed());
            EXPECT_STREQ(status.line, c.line);
            ASSERT_NE(status.text, nullptr);
            EXPECT_EQ(std::wstring(status.text), c.directory);
        }
        EXPECT_EQ(found, c.found);
    }
    platform_remove_tree(present.c_str());
}

} // namespace
