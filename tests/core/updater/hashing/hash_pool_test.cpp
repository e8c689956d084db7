#include "core/updater/hashing/hash_pool.h"
#include "tests/support/digest.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vorn {
namespace {

using HashPoolTest = test::TempDirTest;

// The pass hears of digests that need nothing done in batches; whatever the batching, the last
// digest of the work it allowed must reach it through the callback, or the pass would sit until
// its next time-out.
TEST_F(HashPoolTest, EveryDigestIsToldOfByTheTimeThePoolRunsOutOfWork)
{
    constexpr std::size_t count = 300;
    std::vector<std::optional<std::string>> paths;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = "f" + std::to_string(i);
        if (i % 7 == 3 || i + 1 == count) {
            paths.emplace_back(std::nullopt); // skipped entries are not hashed
            expected.emplace_back();
            continue;
        }
        paths.emplace_back(name);
        if (i % 11 == 5) {
            expected.emplace_back(""); // not there: an empty digest
            continue;
        }
        const std::string content(i * 37, static_cast<char>('a' + i % 26));
        test::writeFile(name, content);
        expected.push_back(test::digestOf(content));
    }

    std::mutex mutex;
    std::condition_variable told;
    std::size_t calls = 0;
    const auto allKnown = [&](HashPool& pool) {
        for (std::size_t i = 0; i < count; ++i) {
            if (paths[i] && !pool.digest(i)) {
                return false;
            }
        }
        return true;
    };
    std::vector<const std::string*> borrowed;
    borrowed.reserve(paths.size());
    for (const auto& path : paths) {
        borrowed.push_back(path ? &*path : nullptr);
    }
    for (const std::size_t window : {count, std::size_t{16}}) {
        SCOPED_TRACE(window);
        // The calls the test has acted on. The pool's threads may have hashed the whole first
        // window and told of it before the test first looks: those calls count too.
        std::size_t seen = 0;
        {
            std::lock_guard lock(mutex);
            seen = calls;
        }
        HashPool pool(
            borrowed, window,
            [&] {
                {
                    std::lock_guard lock(mutex);
                    ++calls;
                }
                told.notify_all();
            },
            [](std::size_t, const std::string&) { return false; });
        ASSERT_TRUE(pool.running());
        // The pass moves on as it learns of digests; the window only opens as it does.
        std::size_t position = 0;
        std::unique_lock lock(mutex);
        while (!allKnown(pool)) {
            // A hang guard only: a missing call would leave the wait to this bound.
            ASSERT_TRUE(
                told.wait_for(lock, std::chrono::seconds(60), [&] { return calls != seen; }));
            seen = calls;
            while (position < count && (!paths[position] || pool.digest(position))) {
                ++position;
            }
            pool.moveTo(position);
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (paths[i]) {
                EXPECT_EQ(pool.digest(i), expected[i]) << i;
            } else {
                EXPECT_FALSE(pool.digest(i).has_value()) << i;
            }
        }
    }
}

#ifndef _WIN32
// A writer's end of a named pipe, open once a reader holds the other end; -1 before.
int writerEnd(const std::string& fifo)
{
    return ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
}

// Entries that the pass opened faster than the threads woke are all taken up at once: a thread
// that takes work wakes the next for the rest. Named pipes stand for files that take long to read:
// each holds a thread until the test closes its writer's end.
TEST_F(HashPoolTest, EveryThreadTakesUpWorkThatIsOpen)
{
    const std::size_t pipes = std::min<std::size_t>(std::thread::hardware_concurrency(), 4);
    if (pipes < 2) {
        GTEST_SKIP() << "one core: the pool has one thread";
    }
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const std::string tag = std::to_string(round);
        std::vector<std::string> names = {"a" + tag, "b" + tag};
        test::writeFile(names[0], "a");
        test::writeFile(names[1], "b");
        for (std::size_t i = 0; i < pipes; ++i) {
            names.push_back("pipe" + std::to_string(i) + "-" + tag);
            ASSERT_EQ(::mkfifo(names.back().c_str(), 0600), 0);
        }
        std::vector<const std::string*> paths;
        paths.reserve(names.size());
        for (const std::string& name : names) {
            paths.push_back(&name);
        }
        std::mutex mutex;
        std::condition_variable told;
        HashPool pool(
            paths, 1,
            [&] {
                std::lock_guard lock(mutex);
                told.notify_all();
            },
            [](std::size_t, const std::string&) { return false; });
        {
            // The window of one entry past the position is done and every thread idle.
            std::unique_lock lock(mutex);
            ASSERT_TRUE(told.wait_for(lock, std::chrono::seconds(60), [&] {
                return pool.digest(0).has_value() && pool.digest(1).has_value();
            }));
        }
        // Steps in a row, as a pass over current files makes them, open every pipe.
        for (std::size_t step = 1; step <= pipes; ++step) {
            pool.moveTo(step);
        }
        // Every pipe is read at the same time; the bound is a hang guard only.
        std::vector<int> writers(pipes, -1);
        const auto give = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::count(writers.begin(), writers.end(), -1) > 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), give) << "a pipe was not read";
            for (std::size_t i = 0; i < pipes; ++i) {
                if (writers[i] < 0) {
                    writers[i] = writerEnd(names[2 + i]);
                }
            }
            std::this_thread::yield();
        }
        for (const int writer : writers) {
            ::close(writer);
        }
        std::unique_lock lock(mutex);
        ASSERT_TRUE(told.wait_for(lock, std::chrono::seconds(60), [&] {
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (!pool.digest(i)) {
                    return false;
                }
            }
            return true;
        }));
    }
}
#endif

} // namespace
} // namespace vorn
