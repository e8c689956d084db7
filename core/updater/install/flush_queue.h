#pragma once

#include "core/common/result.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vorn {

// Puts received staging files on disk on helper threads (at most eight, started as needed), so
// that the transfer loop never waits for the disk and the flushes of many small files overlap.
// `flushed` is called on a helper thread after each file; it must be cheap and thread-safe. The
// shared state is guarded by `mutex`. The destructor stops it.
class FlushQueue final {
public:
    explicit FlushQueue(std::function<void()> flushed);
    ~FlushQueue();
    FlushQueue(const FlushQueue&) = delete;
    FlushQueue& operator=(const FlushQueue&) = delete;

    // Queues the staging file of entry `index`; `target` names it in an error.
    void add(std::size_t index, std::filesystem::path file, std::string target);
    // The outcome for entry `index` once its file was flushed; taken once.
    std::optional<Status> take(std::size_t index);
    // Drops what has not started and waits for the flushes under way, which hold their files
    // open: Windows removes no file while a handle to it is open; one waiting for a file that
    // another program holds gives up. Nothing is added afterwards.
    void stop();

private:
    struct Job {
        std::size_t index = 0;
        std::filesystem::path file;
        std::string target;
    };
    void work();

    const std::function<void()> flushed;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;               // guarded
    std::map<std::size_t, Status> done; // guarded
    std::size_t idle = 0;               // helpers waiting for a job; guarded
    bool stopping = false;              // guarded
    std::stop_source stopSource;        // thread-safe itself
    std::vector<std::thread> threads;
};

} // namespace vorn
