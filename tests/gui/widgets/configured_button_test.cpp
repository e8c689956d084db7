/*
 * Checks what buttons built from configuration entries do when clicked: open an address or
 * program, start the game, show a message or open another window. A tap builds the button, places
 * it in the test's window and clicks it. The outcome is then read from the text file a fake
 * xdg-open writes, from the fake game's ".args" file, or from the widgets that appeared. Settings
 * must be in place before the tap, and output of an earlier row removed, or an old result would be
 * taken for the new one.
 */
#include "core/launcher/config.h"
#include "core/platform/process.h"
#include "core/window/game_process.h"
#include "gui/updater/update_window.h"
#include "gui/widgets/button_widget.h"
#include "gui/widgets/configured_button.h"
#include "gui/window/main_window.h"
#include "tests/support/fake_game.h"
#include "tests/support/gui/gui_test.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fake xdg-open first on PATH records every target it is asked to open.
class ButtonActionTest : public test::GuiTest {
protected:
    void SetUp() override
    {
        // The script below is written by a relative path but put on PATH through dir(), so the
        // working directory has to be dir() by then.
        GuiTest::SetUp();
        // Kept as a copy because setenv may invalidate the text getenv points to. PATH has to be
        // set, since a string cannot be built from a null pointer.
        previousPath = std::getenv("PATH");
        test::writeFile("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" +
                                            (dir() / "opened.txt").string() + "\"\n");
        // A file found through PATH must be executable to be run.
        fs::permissions("bin/xdg-open", fs::perms::owner_all);
        // The old value stays behind the new entry, so other programs are still found.
        setenv("PATH", ((dir() / "bin").string() + ":" + previousPath).c_str(), 1);
        window = std::make_unique<QWidget>();
        window->show();
    }

    void TearDown() override
    {
        // Buttons and dialogs that are children of the window go with it, before the base fixture
        // is torn down.
        window.reset();
        setenv("PATH", previousPath.c_str(), 1);
        GuiTest::TearDown();
    }

    // The click is delivered before this returns, so widgets the action opens at once can be
    // checked straight away, while a started program may still need time. The window owns the
    // button, and earlier buttons stay in it when a test taps repeatedly.
    void tap(const ButtonConfig& entry)
    {
        QWidget* button = createButtonFromConfig(*window, entry, openers());
        // setParent hides a widget, so show has to come after it.
        button->setParent(window.get());
        button->resize(50, 50);
        button->show();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // What the fake handler was asked to open, once it had time to run.
    std::string opened()
    {
        // A fixed wait also serves the rows that expect nothing, where there is no file to wait
        // for. A file that was never written reads as empty text.
        std::this_thread::sleep_for(300ms);
        return fs::exists("opened.txt") ? test::readFile("opened.txt") : "";
    }

    // Null when no message box is open. It finds only boxes that have the window as an ancestor.
    QMessageBox* dialog() { return window->findChild<QMessageBox*>(); }

    // The windows the launcher's own buttons open.
    static WindowOpeners openers() { return buttonWindowOpeners(*qApp, nullptr); }

    // Fields not set here keep the defaults of ButtonConfig.
    static ButtonConfig button(const char* action, const char* url = "",
                               const char* image = "oyna.png")
    {
        ButtonConfig b;
        b.Action = action;
        b.URL = url;
        b.BackgroundImage = image;
        return b;
    }

    std::string previousPath;
    std::unique_ptr<QWidget> window;
};

TEST_F(ButtonActionTest, ShellActions)
{
    struct Case {
        const char* name;
        ButtonConfig entry;
        std::string siteURL;
        std::string opened;
    };
    const std::string site = "https://www.example.com/VornTR";
    // Rows that must do nothing because of their action or missing url still have a site address
    // configured, so a wrong fallback to it would show up in the opened text.
    const Case cases[] = {
        {"open_url with its url", button("open_url", "https://a.example/x"), site,
         "https://a.example/x\n"},
        {"open_url without url opens the site", button("open_url"), site, site + "\n"},
        {"open_site without url opens the site", button("open_site", "", ""), site, site + "\n"},
        {"open_url with nothing to open", button("open_url"), "", ""},
        {"custom opens its program", button("custom", "ayarlar.exe"), site, "ayarlar.exe\n"},
        {"custom without url does nothing", button("custom"), site, ""},
        {"Open_Url is no action", button("Open_Url", "https://a.example/x"), site, ""},
        {"unknown action", button("jump", "https://a.example/x"), site, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The script appends, so without this a row would also read the lines of the rows before
        // it.
        fs::remove("opened.txt");
        configure([&](LauncherConfig& config) { config.Features.SiteURL = c.siteURL; });
        tap(c.entry);
        EXPECT_EQ(opened(), c.opened);
        EXPECT_TRUE(window->isVisible());
    }
}

TEST_F(ButtonActionTest, LaunchGameArgsStartsTheGameWithItsArguments)
{
    struct Case {
        const char* url;
        const char* launchArgs;
        const char* recorded;
    };
    // A button's own text wins over LaunchArgs, which steps in when it is empty. Text is split at
    // blanks, and a run of them adds no empty argument: "alpha    beta" gives two. The last row
    // shows that no shell is involved, since ";" and "~" arrive as plain arguments.
    const Case cases[] = {
        {"alpha    beta", "token", "alpha\nbeta\n"},
        {"", "q7Rk2mVx9TbN4sLw8ZcH3p", "q7Rk2mVx9TbN4sLw8ZcH3p\n"},
        {" ", "  ", ""},
        {"; rm -rf ~", "", ";\nrm\n-rf\n~\n"},
    };
    const std::string name = installGame();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        fs::remove(name + ".args");
        configure([&](LauncherConfig& config) {
            config.Game.LaunchArgs = c.launchArgs;
            // Games from earlier rows may still be running, so the limit leaves room for all four.
            config.Game.MaxInstances = 10;
        });
        tap(button("launch_game_args", c.url));
        ASSERT_TRUE(test::waitForFile(name + ".args"));
        EXPECT_EQ(test::readFile(name + ".args"), c.recorded);
        EXPECT_TRUE(gameStarted);
        EXPECT_EQ(dialog(), nullptr);
    }
}

TEST_F(ButtonActionTest, LimitDialog)
{
    const std::string name = installGame();
    // A configured 0 acts as a limit of two: the message below names 2, and the two games started
    // directly here are enough to reach it.
    configure([&](LauncherConfig& config) { config.Game.MaxInstances = 0; });
    for (int i = 0; i < 2; ++i) {
        // Removed on each pass so that the second wait cannot be satisfied by the first game's
        // file.
        fs::remove(name + ".args");
        auto process = platform::startProcess("./" + name, {});
        ASSERT_TRUE(process.ok());
        platform::releaseProcess(*process);
        ASSERT_TRUE(test::waitForFile(name + ".args"));
    }
    // From here on, the file can only come back if the tap starts a third game.
    fs::remove(name + ".args");
    tap(button("launch_game_args", "", ""));
    // The box is looked up after the tap has returned, so it has to open without blocking the
    // click.
    QMessageBox* box = dialog();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "Uyarı");
    EXPECT_EQ(box->text(), "Maksimum oyun sayısına (2) ulaşıldı.\nYeni oyun başlatılamaz.");
    EXPECT_EQ(box->icon(), QMessageBox::Information);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    // Gives a game started by mistake time to write its file before its absence is checked.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(fs::exists(name + ".args"));
    EXPECT_FALSE(gameStarted);
}

TEST_F(ButtonActionTest, FailedStartShowsTheSystemsText)
{
    // The tags in the name must reach the user as typed, which is why the text format has to be
    // plain. Only the start of the message is compared, as the rest is the system's own wording.
    configure([&](LauncherConfig& config) { config.Game.Executable = "Missing <b>game</b>.exe"; });
    tap(button("launch_game_args"));
    QMessageBox* box = dialog();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_TRUE(box->text().startsWith("fork/exec ./Missing <b>game</b>.exe: "))
        << box->text().toStdString();
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_FALSE(gameStarted);
}

TEST_F(ButtonActionTest, LaunchGameHidesTheWindowAndOpensTheUpdateWindow)
{
    tap(button("launch_game"));
    EXPECT_FALSE(window->isVisible());
    const QWidget* update = windowNamed("updateWindow");
    // The null test comes first so that a missing window fails the expectation instead of crashing
    // the test.
    const bool updateWindowShown = update != nullptr && update->isVisible();
    EXPECT_TRUE(updateWindowShown);
}

TEST_F(ButtonActionTest, ShowWikiOpensAnotherWikiWindowAtEveryTap)
{
    auto wikiWindows = [] {
        int count = 0;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // inherits compares class names, so the namespace is part of the string and renaming
            // the class would make the count 0.
            count += w->inherits("vorn::WikiDialog") && w->isVisible() ? 1 : 0;
        }
        return count;
    };
    tap(button("show_wiki", "", "2.png"));
    EXPECT_EQ(wikiWindows(), 1);
    tap(button("show_wiki", "", "2.png"));
    EXPECT_EQ(wikiWindows(), 2);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(ButtonActionTest, WithoutPictureAStandardButton)
{
    // One entry goes through both kinds of button, with just the picture changed between them. The
    // standard button keeps the application's font despite the size of 30; the custom one uses
    // both size and colour.
    ButtonConfig entry = button("open_url", "https://a.example/x", "");
    entry.Text = "Site";
    entry.TextColor = "#ff0000";
    entry.FontSize = 30;
    QWidget* made = createButtonFromConfig(*window, entry, openers());
    std::unique_ptr<QWidget> owner(made);
    auto* plain = qobject_cast<QPushButton*>(made);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->text(), "Site");
    EXPECT_EQ(plain->font(), QApplication::font());

    entry.BackgroundImage = "des.png";
    std::unique_ptr<QWidget> image(createButtonFromConfig(*window, entry, openers()));
    auto* custom = qobject_cast<CustomButton*>(image.get());
    ASSERT_NE(custom, nullptr);
    EXPECT_EQ(custom->text(), "Site");
    EXPECT_EQ(custom->textColor(), QColor(255, 0, 0));
    EXPECT_EQ(QFontInfo(custom->captionFont()).pixelSize(), 30);
}

TEST_F(ButtonActionTest, DefaultMainWindowShowsItsFourImageButtons)
{
    // The defaults are parsed first and the feature is switched off afterwards, so parsing cannot
    // overwrite that. The ASSERT inside leaves only the lambda, not the test.
    configure([](LauncherConfig& config) {
        ASSERT_TRUE(parseLauncherConfig(launcherConfigJSON, config).ok());
    });
    configure([&](LauncherConfig& config) { config.Features.ServerStatusCheck = false; });
    const auto main = buildMainWindow(*qApp, nullptr);
    main->show();
    const auto buttons = main->findChild<QWidget*>("allButtons")->findChildren<CustomButton*>();
    ASSERT_EQ(buttons.size(), 4);
    // Matched by index, so the order of the buttons among their parent's children counts as well
    // as their places.
    const QRect expected[] = {
        {550, 300, 150, 150}, {550, 1, 150, 150}, {0, 300, 150, 150}, {0, 0, 150, 150}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(buttons[i]->geometry(), expected[i]);
        EXPECT_TRUE(buttons[i]->hasBackgroundImage());
        // A picture without a file means that it came from the embedded ones.
        EXPECT_FALSE(buttons[i]->backgroundFile().has_value());
        EXPECT_TRUE(buttons[i]->isVisible());
    }
    EXPECT_EQ(main->findChild<QPushButton*>("loginBtn"), nullptr);
}

} // namespace
} // namespace vorn
