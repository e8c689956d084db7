#pragma once

#include "tests/support/launcher_test.h"

#include <QString>

#include <string>
#include <vector>

class QWidget;

namespace vorn::test {

// A test of the launcher's windows on the offscreen platform. TearDown deletes every window the
// test left behind, so that neither a window nor a background task reporting to one reaches the
// next test.
class GuiTest : public LauncherTest {
protected:
    // Deletes the windows, ends the game installGame() installed and forgets the started games,
    // then resets the configuration. A fixture that owns a window releases it before calling this.
    void TearDown() override;

    // Deletes every top-level widget, then handles the events left queued.
    static void closeAllWindows();

    // The top-level widgets with this objectName, in no particular order.
    static std::vector<QWidget*> windowsNamed(const QString& name);
    // The top-level widget with this objectName; nullptr when there is none.
    static QWidget* windowNamed(const QString& name);

    // Installs the fake game in the working folder under a name unique to this process and makes
    // it the configured executable. Returns its name.
    std::string installGame();

private:
    std::string gameName;
};

} // namespace vorn::test
