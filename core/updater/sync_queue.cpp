/*
 * Flushes staging files on helper threads and keeps each outcome until it is asked for. add()
 * queues a job, a helper in work() flushes it through syncStagingFile and stores the Status in
 * `done` under the entry's index, then calls `synced`; take() hands the outcome over. The mutex is
 * released around each flush, so queueing and taking do not wait for the disk.
 */
#include "core/updater/sync_queue.h"

#include "core/updater/staged_write.h"

namespace vorn {
namespace {

// Flushes are waits on the disk, not work for a core: more of them than cores may overlap.
constexpr std::size_t maxHelpers = 8;

} // namespace

SyncQueue::SyncQueue(std::function<void()> synced)
    : synced(std::move(synced))
{
}

SyncQueue::~SyncQueue()
{
    stop();
}

void SyncQueue::stop()
{
    {
        std::lock_guard lock(mutex);
        stopping = true;
        jobs.clear();
    }
    wake.notify_all();
    // Joined without the lock, because a helper in mid-flush needs it to store its outcome before
    // it sees `stopping`.
    for (std::thread& thread : threads) {
        thread.join();
    }
    threads.clear();
}

void SyncQueue::add(std::size_t index, std::filesystem::path file, std::string target)
{
    std::unique_lock lock(mutex);
    jobs.push_back({index, std::move(file), std::move(target)});
    if (idle == 0 && threads.size() < maxHelpers) {
        try {
            threads.emplace_back([this] { work(); });
        } catch (...) {
            // With at least one helper running, a failed thread start is harmless: the job stays
            // queued for that helper.
            if (threads.empty()) {
                // No helper at all: the flush is done here.
                Job job = std::move(jobs.back());
                jobs.pop_back();
                lock.unlock();
                Status status = syncStagingFile(job.file, job.target);
                lock.lock();
                done.emplace(job.index, std::move(status));
                return;
            }
        }
    }
    lock.unlock();
    wake.notify_one();
}

std::optional<Status> SyncQueue::take(std::size_t index)
{
    std::lock_guard lock(mutex);
    const auto it = done.find(index);
    if (it == done.end()) {
        return std::nullopt;
    }
    Status status = std::move(it->second);
    done.erase(it);
    return status;
}

void SyncQueue::work()
{
    std::unique_lock lock(mutex);
    for (;;) {
        ++idle;
        wake.wait(lock, [this] { return stopping || !jobs.empty(); });
        --idle;
        if (stopping) {
            return;
        }
        Job job = std::move(jobs.front());
        jobs.pop_front();
        lock.unlock();
        Status status = syncStagingFile(job.file, job.target);
        lock.lock();
        done.emplace(job.index, std::move(status));
        // `synced` runs unlocked, so that it may call take(), which locks the same non-recursive
        // mutex.
        lock.unlock();
        synced();
        lock.lock();
    }
}

} // namespace vorn
