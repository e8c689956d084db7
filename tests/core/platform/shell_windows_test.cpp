#include "core/common/file_io.h"
#include "core/platform/shell.h"
#include "tests/support/fake_tools.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vorn {
namespace {

using namespace std::chrono_literals;

class ShellTest : public test::TempDirTest {};

// On Windows the system's handler runs a program it is given, so a recording stand-in placed at
// the target shows that the whole path reached "rundll32 url.dll,FileProtocolHandler" or
// "cmd /c start /min" and came out of their quoting intact.
TEST_F(ShellTest, ShellOpensTheWholeTargetThroughTheWindowsCommands)
{
    struct Case {
        const char* name;
        std::function<void(const std::string&)> open;
        std::string folder;
        std::string program; // without ".exe"
    };
    const std::vector<Case> cases = {
        {"rundll32", platform::openWithShell, "site", "opened"},
        {"rundll32, spaces", platform::openWithShell, "my site", "opened page"},
        {"cmd start", platform::openMinimised, "clips", "video"},
        {"cmd start, spaces and an ampersand", platform::openMinimised, "my clips",
         "intro & video"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeTools tools(c.folder);
        tools.addRecorder(c.program);
        const std::u8string absolute = (tools.folder() / (c.program + ".exe")).u8string();
        c.open(std::string(absolute.begin(), absolute.end()));
        EXPECT_TRUE(tools.waitForCalls(c.program, 1, 20s));
    }
}

} // namespace
} // namespace vorn
