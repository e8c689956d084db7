#include "core/updater/install/flush_queue.h"

#include "core/updater/install/install.h"

namespace vorn {
namespace {

// Flushes are waits on the disk, not work for a core: more of them than cores may overlap.
constexpr std::size_t maxHelpers = 8;

} // namespace

FlushQueue::FlushQueue(std::function<void()> flushed)
    : flushed(std::move(flushed))
{
}

FlushQueue::~FlushQueue()
{
    stop();
}

void FlushQueue::stop()
{
    {
        std::lock_guard lock(mutex);
        stopping = true;
        jobs.clear();
    }
    stopSource.request_stop();
    wake.notify_all();
    for (std::thread& thread : threads) {
        thread.join();
    }
    threads.clear();
}

void FlushQueue::add(std::size_t index, std::filesystem::path file, std::string target)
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
                Status status = flushStagingFile(job.file, job.target);
                lock.lock();
                done.emplace(job.index, std::move(status));
                return;
            }
        }
    }
    lock.unlock();
    wake.notify_one();
}

std::optional<Status> FlushQueue::take(std::size_t index)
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

void FlushQueue::work()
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
        Status status = flushStagingFile(job.file, job.target, stopSource.get_token());
        lock.lock();
        done.emplace(job.index, std::move(status));
        lock.unlock();
        flushed();
        lock.lock();
    }
}

} // namespace vorn
