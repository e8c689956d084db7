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
// stops a file being hashed within one read and joins the threads. `found`, when given, hears of
// each file as it was found (with what the file was when it was read), on the hashing thread,
// before the digest is known here.
class HashPool final {
public:
    using Urgent = std::function<bool(std::size_t index, const std::string& digest)>;
    using Found = std::function<void(std::size_t index, const LocalDigest& found)>;

    // `paths` (null: not hashed) must outlive the pool.
    HashPool(std::vector<const std::string*> paths, std::size_t window,
             std::function<void()> hashed, Urgent urgent, Found found = {});
    ~HashPool();
    HashPool(const HashPool&) = delete;
    HashPool& operator=(const HashPool&) = delete;

    // The pass is at entry `position`: hashing may go on up to position + window.
    void moveTo(std::size_t position);
    // The digest of an entry once it has been hashed ("" for a file that cannot be read); kept
    // only when no `found` hears of it.
    std::optional<std::string> digest(std::size_t index);
    // Whether the entry has been hashed.
    bool known(std::size_t index);
    // False when no thread could be started: the caller hashes by itself.
    bool running() const { return !threads.empty(); }

private:
    void work();
    bool canTake();

    enum class State : unsigned char { NotYet, Unreadable, Known };

    const std::vector<const std::string*> paths;
    const std::size_t window;
    const std::function<void()> hashed;
    const Urgent urgent;
    const Found found;
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<State> states;                        // guarded by mutex
    std::vector<Sha256Digest> digests;                // without `found`; guarded by mutex
    std::size_t cursor = 0;                           // the next entry to take; guarded
    std::size_t position = 0;                         // guarded
    std::size_t idle = 0;                             // threads waiting for an entry; guarded
    std::chrono::steady_clock::time_point lastCalled; // of `hashed`; guarded
    std::atomic<bool> stopping{false};
    std::vector<std::thread> threads;
};

} // namespace vorn
