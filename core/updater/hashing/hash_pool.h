#pragma once

#include "core/updater/hashing/local_digest.h"

#include <atomic>
#include <chrono>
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
// `window` entries past the pass's position. Entries without a path are not hashed. `hashed` is
// called on a hashing thread when there is something to look at: after a digest for which
// `urgent(index, digest)` holds, when a thread finds no entry it may take, and otherwise at most
// every couple of milliseconds, so that a pass over many current small files is not woken for
// each. Both must be cheap and thread-safe. The shared state is guarded by `mutex`; the destructor
// stops a file being hashed within one read and joins the threads. A file that `cache` vouches for
// is not read.
class HashPool final {
public:
    using Urgent = std::function<bool(std::size_t index, const std::string& digest)>;

    // `paths` (null: not hashed) and `cache` must outlive the pool.
    HashPool(std::vector<const std::string*> paths, std::size_t window,
             std::function<void()> hashed, Urgent urgent, const DigestCache* cache = nullptr);
    ~HashPool();
    HashPool(const HashPool&) = delete;
    HashPool& operator=(const HashPool&) = delete;

    // The pass is at entry `position`: hashing may go on up to position + window.
    void moveTo(std::size_t position);
    // The digest of an entry once it has been hashed ("" for a file that cannot be read).
    std::optional<std::string> digest(std::size_t index);
    // The same with where it came from and what the file was.
    std::optional<LocalDigest> local(std::size_t index);
    // False when no thread could be started: the caller hashes by itself.
    bool running() const { return !threads.empty(); }

private:
    void work();
    bool canTake();

    struct Stored {
        enum class State : unsigned char { NotYet, Done };
        State state = State::NotYet;
        LocalDigest local;
    };

    const std::vector<const std::string*> paths;
    const std::size_t window;
    const std::function<void()> hashed;
    const Urgent urgent;
    const DigestCache* const cache;
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Stored> digests;                      // guarded by mutex
    std::size_t cursor = 0;                           // the next entry to take; guarded
    std::size_t position = 0;                         // guarded
    std::size_t idle = 0;                             // threads waiting for an entry; guarded
    std::chrono::steady_clock::time_point lastCalled; // of `hashed`; guarded
    std::atomic<bool> stopping{false};
    std::vector<std::thread> threads;
};

} // namespace vorn
