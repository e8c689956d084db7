#include "core/updater/sync_queue.h"

#include "core/platform/file_sync.h"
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
    {
        std::lock_guard lock(mutex);
        stopping = true;
        jobs.clear();
    }
    wake.notify_all();
    for (std::thread& thread : threads) {
        thread.join();
    }
}

void SyncQueue::add(std::size_t index, std::filesystem::path file, std::string target)
{
    std::unique_lock lock(mutex);
    jobs.push_back({index, std::move(file), std::move(target)});
    if (idle == 0 && threads.size() < maxHelpers) {
        try {
            threads.emplace_back([this] { work(); });
        } catch (...) {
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
        // Everything queued goes in one flush: the more files wait, the less each costs.
        std::vector<Job> batch(std::make_move_iterator(jobs.begin()),
                               std::make_move_iterator(jobs.end()));
        jobs.clear();
        lock.unlock();
        std::vector<std::filesystem::path> files;
        files.reserve(batch.size());
        for (const Job& job : batch) {
            files.push_back(job.file);
        }
        const bool together = platform::flushFilesToDisk(files).ok();
        std::vector<Status> outcomes;
        outcomes.reserve(batch.size());
        for (const Job& job : batch) {
            // One by one only after a failure, so that each file's error names it.
            outcomes.push_back(together ? Status() : syncStagingFile(job.file, job.target));
        }
        lock.lock();
        for (std::size_t i = 0; i < batch.size(); ++i) {
            done.emplace(batch[i].index, std::move(outcomes[i]));
        }
        lock.unlock();
        synced();
        lock.lock();
    }
}

} // namespace vorn
