/*
 * Exercises the wiki dialog from download to search, with a local HTTP server supplying the page
 * and its pictures. The fixture points the launcher's base address at that server before a test
 * opens the dialog. rows() then waits until the line view has replaced the loading label, whereas
 * settledLabel() is for loads that fail and leave the label in place. Picture files are fetched
 * before the rows appear, so request counts can be checked as soon as rows() returns.
 */
#include "core/launcher/config.h"
#include "gui/wiki/wiki_dialog.h"
#include "gui/wiki/wiki_lines_widget.h"
#include "tests/support/gui/gui_test.h"
#include "tests/support/gui/pictures.h"
#include "tests/support/http_server.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vorn {
namespace {

using test::HttpServer;
using Reply = HttpServer::Reply;
using namespace std::chrono_literals;

// A small picture for the wiki's picture lines.
std::string pictureBytes()
{
    return test::jpegBytes(QSize(40, 20), QColor(200, 30, 30));
}

class WikiDialogTest : public test::GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        // The address has to be in the configuration before open(); tests that need another one
        // call configure() again first.
        configure([&](LauncherConfig& config) { config.Server.BaseURL = server.url("/"); });
    }

    WikiDialog* open()
    {
        dialog = showWikiDialog(*qApp, nullptr);
        return dialog;
    }

    // Waits until the page replaced the loading label.
    WikiLinesWidget* rows()
    {
        // The lookup is repeated on each poll because the view does not exist at first and the
        // dialog may vanish meanwhile. Either case gives null, which callers assert on.
        auto find = [&] {
            return dialog ? dialog->findChild<WikiLinesWidget*>("scrollContainer") : nullptr;
        };
        (void)QTest::qWaitFor([&] { return find() && find()->isVisible(); }, 5000);
        QApplication::processEvents();
        return find();
    }

    QString settledLabel()
    {
        auto* label = dialog->findChild<QLabel*>("loadingLabel");
        // An empty string means the label was already gone, as it is after a successful load.
        if (label == nullptr) {
            return {};
        }
        (void)QTest::qWaitFor([&] { return label->text() != "Wiki yükleniyor..."; }, 5000);
        return label->text();
    }

    std::vector<QPushButton*> pictureButtons()
    {
        std::vector<QPushButton*> shown;
        // The view can hold buttons that are hidden at the moment, so only the visible ones count
        // as shown.
        for (QPushButton* b : dialog->findChildren<QPushButton*>("imageButton")) {
            if (b->isVisible()) {
                shown.push_back(b);
            }
        }
        return shown;
    }

    HttpServer server;
    QPointer<WikiDialog> dialog;
};

TEST_F(WikiDialogTest, LoadsThenShowsSearchRowsAndClose)
{
    Reply page = Reply::text("bir\nHarita: ![harita.jpg]\n<b>x</b>");
    // Without the delay the page could replace the loading label before it is checked.
    page.delay = 300ms;
    server.route("/wiki.txt", page);
    server.route("/resimler/harita.jpg", Reply::text(pictureBytes()));

    open();
    EXPECT_EQ(dialog->windowTitle(), "Wiki");
    EXPECT_EQ(dialog->size(), QSize(900, 700));
    EXPECT_TRUE(dialog->isVisible());
    auto* label = dialog->findChild<QLabel*>("loadingLabel");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "Wiki yükleniyor...");
    EXPECT_EQ(label->textFormat(), Qt::PlainText);

    WikiLinesWidget* lines = rows();
    ASSERT_NE(lines, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("loadingLabel"), nullptr);
    EXPECT_EQ(lines->shownLineNumbers(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(lines->rowText(2), "<b>x</b>");
    EXPECT_EQ(lines->minimumSize(), QSize(880, 550));
    // The dialog stores its copy under the prefix temp_wiki_, apart from the viewer's temp_img_
    // file of the same picture.
    EXPECT_EQ(test::readFile("temp_wiki_harita_jpg.jpg"), pictureBytes());

    auto* search = dialog->findChild<QLineEdit*>("searchEntry");
    auto* close = dialog->findChild<QPushButton*>("closeBtn");
    ASSERT_NE(search, nullptr);
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(search->placeholderText(), "Ara...");
    EXPECT_EQ(close->text(), "Kapat");
    const auto labels = dialog->findChildren<QLabel*>();
    // Exactly one label may remain, the one in front of the search field, which also confirms that
    // the loading label was removed and not just hidden.
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text(), "Ara: ");
    EXPECT_LT(labels[0]->geometry().right(), search->geometry().left());
    EXPECT_LT(search->geometry().bottom(), lines->geometry().top());
    EXPECT_LT(lines->geometry().bottom(), close->geometry().top());
    EXPECT_EQ(close->width(), lines->width());

    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 2000));
}

TEST_F(WikiDialogTest, FailuresStayInTheWindow)
{
    struct Case {
        const char* name;
        std::string baseURL;
        Reply reply;
        std::string text;
    };
    Reply notFound = Reply::withStatus(404, "Not Found");
    notFound.body = "yok";
    const std::vector<Case> cases = {
        {"no base address", "", Reply::text("x"), "Sunucu URL'si bulunamadı!"},
        {"404", server.url("/"), notFound, "Sunucu hatası: 404"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs before open(), so each case's dialog starts with its own address.
        configure([&](LauncherConfig& config) { config.Server.BaseURL = c.baseURL; });
        server.route("/wiki.txt", c.reply);
        open();
        EXPECT_EQ(settledLabel().toStdString(), c.text);
        // A short wait to show that the dialog stays open after a failure and does not close by
        // itself.
        QTest::qWait(100);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->findChild<WikiLinesWidget*>(), nullptr);
        delete dialog.data();
    }
}

TEST_F(WikiDialogTest, EmptyPageAndCrLfPage)
{
    struct Case {
        std::string page;
        std::vector<QString> rows;
    };
    // Only a line feed ends a line: a carriage return stays in the row's text, and a final line
    // feed opens one more, empty row. So two CRLF lines make three rows, and an empty page still
    // has one.
    const std::vector<Case> cases = {
        {"", {""}},
        {"bir\r\niki\r\n", {"bir\r", "iki\r", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        server.route("/wiki.txt", Reply::text(c.page));
        open();
        WikiLinesWidget* lines = rows();
        ASSERT_NE(lines, nullptr);
        std::vector<QString> shown;
        for (std::size_t i = 0; i < lines->shownLineNumbers().size(); ++i) {
            EXPECT_EQ(lines->shownLineNumbers()[i], static_cast<int>(i + 1));
            shown.push_back(lines->rowText(static_cast<int>(i)));
        }
        EXPECT_EQ(shown, c.rows);
        delete dialog.data();
    }
}

TEST_F(WikiDialogTest, PicturesFetchedOnceAndEveryPictureLineGetsAButton)
{
    server.route("/wiki.txt", Reply::text("Harita: ![harita.jpg]\n"
                                          "ara metin\n"
                                          "yine harita.jpg\n"
                                          "![kayip.jpg]\n"));
    server.route("/resimler/harita.jpg", Reply::text(pictureBytes()));

    open();
    ASSERT_NE(rows(), nullptr);
    EXPECT_EQ(server.requestCount("/resimler/harita.jpg"), 1);
    // kayip.jpg has no route on the server: it is asked for once, not retried, and leaves no file
    // behind.
    EXPECT_EQ(server.requestCount("/resimler/kayip.jpg"), 1);
    EXPECT_TRUE(std::filesystem::exists("temp_wiki_harita_jpg.jpg"));
    EXPECT_FALSE(std::filesystem::exists("temp_wiki_kayip_jpg.jpg"));

    const std::vector<QPushButton*> buttons = pictureButtons();
    ASSERT_EQ(buttons.size(), 3U);
    std::vector<int> numbers;
    for (QPushButton* b : buttons) {
        EXPECT_EQ(b->text(), "📷 İlgili Resim");
        numbers.push_back(b->property("lineNumber").toInt());
    }
    EXPECT_EQ(numbers, (std::vector<int>{1, 3, 4}));

    // The button opens the viewer, which fetches the picture once more into its own file.
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    ASSERT_EQ(windowsNamed("imageWindow").size(), 1U);
    QWidget* viewer = windowsNamed("imageWindow")[0];
    EXPECT_EQ(viewer->windowTitle(), "Resim: harita.jpg");
    EXPECT_TRUE(QTest::qWaitFor([&] { return viewer->findChild<QWidget*>("clickableImg"); }, 5000));
    // One request came from the dialog and one from the viewer, which does not reuse the dialog's
    // file.
    EXPECT_EQ(server.requestCount("/resimler/harita.jpg"), 2);
    EXPECT_EQ(test::readFile("temp_img_harita_jpg.jpg"), pictureBytes());

    // The failed picture's button opens a viewer all the same, which reports the failure.
    QTest::mouseClick(buttons[2], Qt::LeftButton);
    // The first viewer is still open, so the second makes two.
    EXPECT_EQ(windowsNamed("imageWindow").size(), 2U);
}

TEST_F(WikiDialogTest, SearchFilterCases)
{
    server.route("/wiki.txt", Reply::text("Kale surlar\xC4\xB1\n"
                                          "kale kap\xC4\xB1s\xC4\xB1\n"
                                          "Harita: ![harita.jpg]\n"
                                          "\xC4\xB0stanbul\n"
                                          "I\xC5\x9EIK\n"
                                          "ba\xC5\x9Fka\n"));
    open();
    WikiLinesWidget* lines = rows();
    ASSERT_NE(lines, nullptr);
    auto* search = dialog->findChild<QLineEdit*>("searchEntry");

    struct Case {
        QString typed;
        std::vector<int> shown;
    };
    const std::vector<Case> cases = {
        {"   ", {1, 2, 3, 4, 5, 6, 7}},
        {"kale harita", {1, 2, 3}},
        {"KALE", {1, 2}},
        {"istanbul", {4}},
        {"ışık", {}},
        {"harita", {3}},
        {"", {1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // insert() adds to what is already in the field, so the previous case's text must go
        // first.
        search->clear();
        search->insert(c.typed);
        EXPECT_EQ(lines->shownLineNumbers(), c.shown);
    }
    search->setText("harita");
    const std::vector<QPushButton*> buttons = pictureButtons();
    ASSERT_EQ(buttons.size(), 1U);
    // The button keeps the line's number in the page, 3, although the row is now the only one
    // shown.
    EXPECT_EQ(buttons[0]->property("lineNumber").toInt(), 3);
}

TEST_F(WikiDialogTest, ClosingWhileTheTaskRunsDropsItsResults)
{
    Reply slowPage = Reply::text("metin");
    slowPage.delay = 300ms;
    server.route("/slow/wiki.txt", slowPage);
    Reply slowPicture = Reply::text(pictureBytes());
    slowPicture.delay = 300ms;
    server.route("/pictures/wiki.txt", Reply::text("![a.jpg]\n![b.jpg]"));
    server.route("/pictures/resimler/a.jpg", slowPicture);
    server.route("/pictures/resimler/b.jpg", slowPicture);

    // The two addresses catch the task at different stages. Under /slow/ the page itself takes 300
    // ms, so closing after 100 ms interrupts the page download. Under /pictures/ the page comes at
    // once and the dialog closes during the first picture.
    for (const char* base : {"/slow/", "/pictures/"}) {
        SCOPED_TRACE(base);
        configure([&](LauncherConfig& config) { config.Server.BaseURL = server.url(base); });
        open();
        QTest::qWait(100);
        dialog->close();
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 2000));
    }
    // A request for the second picture shows that the task runs on after the dialog has gone. The
    // 500 ms after it outlast that picture's 300 ms delay, so its result would have arrived by the
    // final check.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return server.requestCount("/pictures/resimler/b.jpg") == 1; }, 3000));
    QTest::qWait(500);
    EXPECT_TRUE(windowsNamed("wikiWindow").empty());
}

} // namespace
} // namespace vorn
