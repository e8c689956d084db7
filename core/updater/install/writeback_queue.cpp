/*
 * Files pass from add() to work() in batches: the helper swaps the shared vector for its own empty
 * one and calls `start` with the mutex released, so add() need not wait for those calls. Both
 * endings go through end(), which sets `stopped`, wakes the helper and joins it. finish() lets the
 * helper empty the vector first; stop() also cuts short the batch in hand.
 */
#include "core/updater/install/writeback_queue.h"

#include <system_error>
#include <utility>

namespace vorn {

WritebackQueue::WritebackQueue(Start start)
    : start(std::move(start))
{
}

WritebackQueue::~WritebackQueue()
{
    stop();
}

void WritebackQueue::add(std::filesystem::path file)
{
    {
        std::lock_guard lock(mutex);
        if (stopped || !start) {
            return;
        }
        files.push_back(std::move(file));
        if (!helper) {
            try {
                helper.emplace([this](const std::stop_token& stopping) { work(stopping); });
            } catch (const std::system_error&) {
                // Without a helper the system writes the files out in its own time.
                stopped = true;
                files.clear();
                return;
            }
        }
    }
    wake.notify_one();
}

void WritebackQueue::finish()
{
    end(Waiting::HandOn);
}

void WritebackQueue::stop()
{
    end(Waiting::Drop);
}

void WritebackQueue::end(Waiting waiting)
{
    {
        std::lock_guard lock(mutex);
        stopped = true;
        if (waiting == Waiting::Drop) {
            files.clear();
        } else {
            draining = true;
        }
    }
    // Read without the lock: once `stopped` is set, add() can no longer create a helper.
    if (!helper) {
        return;
    }
    if (waiting == Waiting::Drop) {
        helper->request_stop();
    } else {
        wake.notify_one();
    }
    // Joined with the mutex released, since work() must retake it to leave its wait.
    helper->join();
    helper.reset();
}

void WritebackQueue::work(const std::stop_token& stopping)
{
    std::vector<std::filesystem::path> batch;
    for (;;) {
        {
            std::unique_lock lock(mutex);
            batch.clear();
            // The wait gives false on a stop with nothing queued; true with no files means
            // draining is complete.
            if (!wake.wait(lock, stopping, [this] { return !files.empty() || draining; }) ||
                files.empty()) {
                return;
            }
            batch.swap(files);
        }
        // Files installed while this batch is started wait for the next.
        for (const std::filesystem::path& file : batch) {
            if (stopping.stop_requested()) {
                return;
            }
            start(file);
        }
    }
}

} // namespace vorn
