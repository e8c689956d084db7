#include "core/updater/hashing/hash_pool.h"
#include "tests/support/digest.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

} // namespace
} // namespace vorn
