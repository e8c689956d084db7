/*
 * Builds synthetic wiki pages, times three benchmark cases in an offscreen Qt application and then
 * divides pairs of the collected times. windowReady and filterKeystroke open their window through
 * openPage, and all three cases take their page from cachedPage before their loop starts, so
 * making the text is not timed. main has to create the application and set the global pointer
 * before the run, since openPage dereferences it. printRatio picks cases by registered name and
 * argument, so a case renamed at registration must be renamed there too.
 */
#include "bench/best_times.h"
// Opening the wiki window on a page already downloaded, and one search keystroke, against
// QPlainTextEdit::setPlainText of the same text. Prints the ratios measured in this run.
#include "core/wiki/wiki_text.h"
#include "gui/wiki/wiki_dialog.h"
#include "gui/wiki/wiki_lines_widget.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace vorn;

// Null until main has built the QApplication; not owned here.
QApplication* app = nullptr;

// A Windows-1254 page as an operator writes it: Turkish sentences of varied length, some long
// enough to wrap, and a picture line every fifty lines.
std::string pageBytes(int lines)
{
    // Some literals are split because a hex escape swallows every hex digit after it: "\xE7"
    // followed directly by "elik" would read the e as part of the escape.
    static const char* const sentences[] = {
        "Kale surlar\xFD \xE7ok y\xFCksektir; \xDDstanbul yolundan gelen ordu burada durur.",
        "I\xFE\xFDk kulesi geceleri yanar.",
        "\xDE\xF6valye z\xFDrh\xFD, \xE7"
        "elik k\xFDl\xFD\xE7 ve kalkan: sava\xFE\xE7\xFDlar\xFDn "
        "temel donan\xFDm\xFD budur. Ejderha ma\xF0"
        "aras\xFDna girmeden \xF6nce iksir al\xFDn, "
        "yoksa ate\xFE nefesi sizi bir vuru\xFEta d\xFC\xFE\xFCr\xFCr ve b\xFCt\xFCn "
        "e\xFEyalar\xFDn\xFDz yere sa\xE7\xFDl\xFDr.",
        "",
        "G\xF6rev: \xFC\xE7 kurt derisi topla.",
    };
    std::string text;
    for (int i = 0; i < lines; ++i) {
        // The picture line takes the place of a numbered one: i = 49 gives the picture, i = 50
        // gives "51. " and the first sentence again.
        if (i % 50 == 49) {
            text += "Harita: ![harita.jpg]";
        } else {
            text += std::to_string(i + 1);
            text += ". ";
            text += sentences[i % 5];
        }
        text += "\r\n";
    }
    return text;
}

// The reference stays valid until the program exits, because a std::map does not move its elements
// when others are added. There is no lock, so calls must come from one thread.
const std::string& cachedPage(int lines)
{
    static std::map<int, std::string> pages;
    auto& page = pages[lines];
    if (page.empty()) {
        page = pageBytes(lines);
    }
    return page;
}

// Decoding the bytes is part of the work here, so windowReady times it together with layout and
// painting. The caller owns the window.
std::unique_ptr<WikiDialog> openPage(const std::string& bytes)
{
    auto window = std::make_unique<WikiDialog>(*app, nullptr, std::make_shared<WikiClient>());
    window->show();
    window->showPage(std::make_shared<const WikiPage>(decodeWikiText(bytes)), "http://127.0.0.1/");
    // Lays out and paints everything the window shows.
    (void)window->grab();
    return window;
}

// From the downloaded bytes to a painted window.
void windowReady(benchmark::State& state)
{
    const std::string& bytes = cachedPage(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto window = openPage(bytes);
        // The window is destroyed while the clock is stopped; left to the end of the scope, its
        // destructor would be timed as well.
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
}

// The baseline of the ratios. The text is decoded and converted to a QString before the loop, and
// the loop does not grab the window, so neither decoding nor a forced paint counts.
void plainTextEditSetPlainText(benchmark::State& state)
{
    const QString text = QString::fromStdString(decodeWikiText(cachedPage(10000)));
    QWidget window;
    window.resize(900, 700);
    auto* edit = new QPlainTextEdit(&window);
    (new QVBoxLayout(&window))->addWidget(edit);
    window.show();
    for (auto _ : state) {
        edit->setPlainText(text);
        state.PauseTiming();
        // Emptied off the clock, so that each pass fills an empty editor.
        edit->clear();
        state.ResumeTiming();
    }
}

// sendEvent delivers at once and does not take ownership, so the events can live on the stack and
// the target has handled both on return. A line edit inserts the event's text, not its key, which
// is why a letter needs both.
void typeKey(QWidget& target, Qt::Key key, const QString& text)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(&target, &press);
    QCoreApplication::sendEvent(&target, &release);
}

// Typing "e" into the search entry of a 10,000-line page, until the window is painted again.
void filterKeystroke(benchmark::State& state)
{
    auto window = openPage(cachedPage(10000));
    // Found by object name: the dialog must keep the name "searchEntry", as the result is used
    // without a test.
    auto* search = window->findChild<QLineEdit*>("searchEntry");
    search->setText("kal");
    for (auto _ : state) {
        typeKey(*search, Qt::Key_E, QStringLiteral("e"));
        (void)window->grab();
        state.PauseTiming();
        // Takes the entry from "kale" back to "kal" off the clock, so each pass times the same
        // single keystroke.
        typeKey(*search, Qt::Key_Backspace, QString());
        state.ResumeTiming();
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before the QApplication, which chooses its platform plugin while it is
    // constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    app = &application;
    benchmark::Initialize(&argc, argv);

    benchmark::RegisterBenchmark("windowReady", windowReady)
        ->Arg(1000)
        ->Arg(10000)
        ->Arg(100000)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);
    // Here and in the keystroke case "/10000" is just part of the name: no argument is passed, and
    // the page size is set inside the function.
    benchmark::RegisterBenchmark("setPlainText/10000", plainTextEditSetPlainText)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);
    benchmark::RegisterBenchmark("filterKeystroke/10000", filterKeystroke)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);

    vorn::bench::BestTimes times;
    benchmark::RunSpecifiedBenchmarks(&times);
    benchmark::Shutdown();

    std::printf("\n");
    // The larger page has ten times the lines, so a ratio near 10 means time growing in proportion
    // to length, and one near 1 means time that hardly depends on it.
    vorn::bench::printRatio(times, "window ready, 10,000 lines / 1,000 lines", "windowReady/10000",
                            "windowReady/1000", {false, 12});
    vorn::bench::printRatio(times, "window ready, 100,000 lines / 10,000 lines",
                            "windowReady/100000", "windowReady/10000", {false, 12});
    vorn::bench::printRatio(times, "window ready, 10,000 lines / setPlainText of the same text",
                            "windowReady/10000", "setPlainText/10000", {false, 2});
    vorn::bench::printRatio(times, "one filter keystroke, 10,000 lines / setPlainText",
                            "filterKeystroke/10000", "setPlainText/10000", {false, 1});
    return 0;
}
