#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vorn {

// Hashes local files ahead of the pass on every core (at most eight threads), in list order, up to
// `window` entries past the pass's position. The paths are given one by one in list order while
// the pass plans, so hashing starts with the first; entries without a path are not hashed.
// `hashed` is called on a hashing thread after each digest; it must be cheap and thread-safe.
// The shared state is guarded by `mutex`; the destructor stops a file being hashed within one
// read and joins the threads.
class HashPool final {
public:
    // For a list of `count` entries.
    HashPool(std::size_t count, std::size_t window, std::function<void()> hashed);
    ~HashPool();
    HashPool(const HashPool&) = delete;
    HashPool& operator=(const HashPool&) = delete;

    // The path of the next entry, in list order; none for an entry hashed at its turn only.
    void add(std::optional<std::string> path);
    // The pass is at entry `position`: hashing may go on up to position + window.
    void moveTo(std::size_t position);
    // The digest of an entry once it has been hashed ("" for a file that cannot be read).
    std::optional<std::string> digest(std::size_t index);
    // False when no thread could be started, or no entry had a path: the caller hashes by
    // itself. Settled once every entry has been added.
    bool running() const { return !threads.empty(); }

private:
    void work();

    void startThreads();

    const std::size_t count;
    const std::size_t window;
    const std::function<void()> hashed;
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::optional<std::string>> paths;   // those added so far; guarded by mutex
    std::vector<std::optional<std::string>> digests; // guarded by mutex
    std::size_t cursor = 0;                          // the next entry to take; guarded
    std::size_t position = 0;                        // guarded
    std::atomic<bool> stopping{false};
    std::vector<std::thread> threads; // started with the first path, by the adding thread
};

} // namespace vorn
