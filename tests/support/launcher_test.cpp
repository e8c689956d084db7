/*
 * Puts an empty configuration in force after the base class's set-up and again before its
 * tear-down; edits go through a copy.
 */
#include "tests/support/launcher_test.h"

namespace vorn::test {

void LauncherTest::SetUp()
{
    TempDirTest::SetUp();
    setLauncherConfig({});
}

void LauncherTest::TearDown()
{
    setLauncherConfig({});
    TempDirTest::TearDown();
}

void LauncherTest::configure(const std::function<void(LauncherConfig&)>& edit)
{
    LauncherConfig config = launcherConfig();
    edit(config);
    setLauncherConfig(std::move(config));
}

} // namespace vorn::test
