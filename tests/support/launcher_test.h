#pragma once

#include "core/launcher/config.h"
#include "tests/support/temp_dir.h"

#include <functional>

namespace vorn::test {

// A test that runs against the configuration in force: it starts from an empty record and leaves
// one behind. Tests change the record only through configure().
class LauncherTest : public TempDirTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Edits the record in force. Windows and tasks keep the copy they took when they started, so
    // a test configures before it builds or starts them.
    static void configure(const std::function<void(LauncherConfig&)>& edit);
};

} // namespace vorn::test
