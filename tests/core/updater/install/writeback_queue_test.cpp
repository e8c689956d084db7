#include "core/updater/install/writeback_queue.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace vorn {
namespace {

namespace fs = std::filesystem;

// What a queue handed on, guarded by its mutex: the helper adds, the test reads.
struct Handed {
    std::mutex mutex;
    std::vector<fs::path> files;

    WritebackQueue::Start recorder()
    {
        return [this](const fs::path& file) {
            const std::lock_guard lock(mutex);
            files.push_back(file);
        };
    }
};

std::vector<fs::path> manyFiles(int count)
{
    std::vector<fs::path> files;
    files.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        files.push_back(fs::path("data") / ("f" + std::to_string(i) + ".pak"));
    }
    return files;
}

// Every file added before finish() is handed on, once and in order, and finish() returns only
// then; nothing added afterwards is.
TEST(WritebackQueueTest, FinishHandsOnEveryFileInOrder)
{
    for (const int count : {0, 1, 500}) {
        SCOPED_TRACE(count);
        Handed handed;
        WritebackQueue queue(handed.recorder());
        const std::vector<fs::path> files = manyFiles(count);
        for (const fs::path& file : files) {
            queue.add(file);
        }
        queue.finish();
        queue.add("late.pak");
        queue.stop();
        const std::lock_guard lock(handed.mutex);
        EXPECT_EQ(handed.files, files);
    }
}

// After stop() the helper has ended and no later file is handed on; a queue without a `start`
// takes nothing and starts no helper.
TEST(WritebackQueueTest, NothingIsHandedOnAfterAStop)
{
    Handed handed;
    {
        WritebackQueue queue(handed.recorder());
        queue.add("first.pak");
        queue.stop();
        const std::size_t before = [&] {
            const std::lock_guard lock(handed.mutex);
            return handed.files.size();
        }();
        EXPECT_LE(before, 1u);
        queue.add("second.pak");
        queue.finish();
        const std::lock_guard lock(handed.mutex);
        EXPECT_EQ(handed.files.size(), before);
    }
    WritebackQueue none(nullptr);
    none.add("a.pak");
    none.finish();
}

} // namespace
} // namespace vorn
