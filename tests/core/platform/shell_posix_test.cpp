#include "core/platform/shell.h"
#include "tests/support/fake_tools.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vorn {
namespace {

using namespace std::chrono_literals;

class ShellTest : public test::TempDirTest {};

// Elsewhere than on Windows both hand the target to xdg-open, whole.
TEST_F(ShellTest, ShellHandsTheTargetToXdgOpenWhole)
{
    struct Case {
        const char* name;
        std::function<void(const std::string&)> open;
        std::string target;
    };
    const std::vector<Case> cases = {
        {"web address", platform::openWithShell, "https://example.com/a b?c=d&e=ş"},
        {"file", platform::openWithShell, "/tmp/my files/şehir İçi.txt"},
        {"video, minimised", platform::openMinimised, "/tmp/my clips/intro video.mp4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeTools tools(c.name);
        tools.addRecorder("xdg-open");
        c.open(c.target);
        // The record is read only after the wait has seen the call. Comparing the whole argument
        // vector makes a target split at its blanks fail too.
        ASSERT_TRUE(tools.waitForCalls("xdg-open", 1, 10s));
        EXPECT_EQ(tools.arguments("xdg-open"), (std::vector<std::string>{c.target}));
    }
}

} // namespace
} // namespace vorn
