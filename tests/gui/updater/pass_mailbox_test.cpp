#include "gui/updater/pass_mailbox.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vorn {
namespace {

using Writer = PassMailbox::Writer;

// The state in a form that compares and prints: "status=… value=… transfer=name:done".
std::string describe(const PassScreenState& state)
{
    std::string text;
    if (state.status) {
        text += "status=" + *state.status + " ";
    }
    if (state.value) {
        text += "value=" + std::to_string(*state.value) + " ";
    }
    if (state.transfer) {
        text += "transfer=" + state.transfer->name + ":" + std::to_string(state.transfer->done);
    }
    return text;
}

TransferProgress count(const char* name, std::uint64_t done)
{
    return {.name = name, .index = 0, .count = 1, .done = done, .total = 100};
}

class PassMailboxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Nothing an earlier test left queued is counted here.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::instance()->installEventFilter(&posts);
    }

    void TearDown() override { QCoreApplication::instance()->removeEventFilter(&posts); }

    // Runs `writes` on a thread of its own while this thread, the UI thread, is held in join();
    // then hands the UI thread what was posted, without running its timers. Returns the number
    // of calls that were posted.
    int writeWhileBlocked(const std::function<void(const Writer&)>& writes)
    {
        std::thread pass([&, writer = mailbox.writer()] { writes(writer); });
        pass.join();
        posts.calls = 0;
        QCoreApplication::sendPostedEvents();
        return posts.calls;
    }

    std::vector<std::string> drawn() const
    {
        std::vector<std::string> texts;
        for (const PassScreenState& state : draws) {
            texts.push_back(describe(state));
        }
        return texts;
    }

    // Counts the queued calls delivered to the application, which is where GuiTarget posts.
    class PostCounter final : public QObject {
    public:
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (watched == QCoreApplication::instance() && event->type() == QEvent::MetaCall) {
                ++calls;
            }
            return false;
        }
        int calls = 0;
    };

    std::vector<PassScreenState> draws;
    PassMailbox mailbox{[this](const PassScreenState& changed) { draws.push_back(changed); },
                        nullptr};
    PostCounter posts;
};

TEST_F(PassMailboxTest, ManyStatesGiveOnePostAndTheLatestStateWhileEventsAllArrive)
{
    constexpr int states = 20000;
    std::vector<std::string> events; // each event's number and what had been drawn when it ran
    const int posted = writeWhileBlocked([&](const Writer& reports) {
        for (int i = 0; i < states; ++i) {
            reports.setValue(static_cast<double>(i) / states);
            reports.setStatus("Kontrol ediliyor: " + std::to_string(i));
            reports.setTransfer(count("a.pak", static_cast<std::uint64_t>(i)));
            if (i % 5000 == 0) {
                reports.post(
                    [&, i] { events.push_back(std::to_string(i) + " " + describe(draws.back())); });
            }
        }
        reports.setValue(1.0);
        reports.setStatus("son");
        reports.post([&] { events.push_back("end " + describe(draws.back())); });
    });
    // One wake for every state, one post for each event.
    EXPECT_EQ(posted, 1 + 5);
    // The last value came after the last count, which it clears.
    EXPECT_EQ(drawn(), std::vector<std::string>{"status=son value=1.000000 "});
    const std::string last = "status=son value=1.000000 ";
    EXPECT_EQ(events, (std::vector<std::string>{"0 " + last, "5000 " + last, "10000 " + last,
                                                "15000 " + last, "end " + last}));
}

TEST_F(PassMailboxTest, WritesMergeIntoWhatTheScreenNeeds)
{
    using Write = std::function<void(const Writer&)>;
    const Write status = [](const Writer& w) { w.setStatus("a"); };
    const Write otherStatus = [](const Writer& w) { w.setStatus("b"); };
    const Write value = [](const Writer& w) { w.setValue(0.25); };
    const Write otherValue = [](const Writer& w) { w.setValue(0.5); };
    const Write transfer = [](const Writer& w) { w.setTransfer(count("x", 10)); };
    const Write otherTransfer = [](const Writer& w) { w.setTransfer(count("y", 20)); };
    struct Case {
        const char* name;
        std::vector<Write> writes;
        std::string drawn;
    };
    const Case cases[] = {
        {"latest status", {status, otherStatus}, "status=b "},
        {"value then count", {value, transfer}, "value=0.250000 transfer=x:10"},
        {"a value clears the count before it", {transfer, value}, "value=0.250000 "},
        {"latest count", {transfer, otherTransfer}, "transfer=y:20"},
        {"status beside the rest",
         {value, transfer, status, otherValue, otherTransfer},
         "status=a value=0.500000 transfer=y:20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        draws.clear();
        const int posted = writeWhileBlocked([&](const Writer& reports) {
            for (const Write& write : c.writes) {
                write(reports);
            }
        });
        EXPECT_LE(posted, 1);
        // The first case wakes the UI thread; the later ones come within its frame and are drawn
        // when the frame is over.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !draws.empty(); }, 5000));
        EXPECT_EQ(drawn(), std::vector<std::string>{c.drawn});
    }
}

TEST_F(PassMailboxTest, EventDrawsTheStateHeldForTheNextFrameFirst)
{
    EXPECT_EQ(writeWhileBlocked([](const Writer& reports) { reports.setStatus("a"); }), 1);
    ASSERT_EQ(drawn(), std::vector<std::string>{"status=a "});
    // Within the frame after that draw, a write does not wake the UI thread; the event that
    // follows it draws it before it runs.
    std::string seen;
    EXPECT_EQ(writeWhileBlocked([&](const Writer& reports) {
                  reports.setStatus("b");
                  reports.post([&] { seen = describe(draws.back()); });
              }),
              1);
    EXPECT_EQ(seen, "status=b ");
    // A write that comes later is shown too, however the frames fall.
    writeWhileBlocked([](const Writer& reports) { reports.setStatus("c"); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return describe(draws.back()) == "status=c "; }, 5000));
    EXPECT_EQ(drawn(), (std::vector<std::string>{"status=a ", "status=b ", "status=c "}));
}

} // namespace
} // namespace vorn
