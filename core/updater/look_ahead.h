#pragma once

#include "core/common/result.h"
#include "core/net/http_client.h"
#include "core/updater/listed_fetch.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vorn {

// Transfers that run at once ahead of the pass, each on its own connection.
inline constexpr std::size_t maxTransfersAhead = 6;
// How many entries past the pass's position are hashed and fetched ahead.
inline constexpr std::size_t lookAheadEntries = 64;

// Passes a transfer's counters on when they changed, at most about twenty times a second, and
// always the last ones. Used on one thread.
class ProgressThrottle final {
public:
    explicit ProgressThrottle(std::function<void(const TransferCounters&)> report);
    void update(const TransferCounters& counters);
    void finish(const TransferCounters& counters);

private:
    void pass(const TransferCounters& counters);

    std::function<void(const TransferCounters&)> report;
    std::chrono::steady_clock::time_point last{};
    std::uint64_t done = unknownSize;
    std::uint64_t total = unknownSize;
};

// One entry the look-ahead may work on before the pass reaches it.
struct AheadEntry {
    std::string path;   // cleaned
    std::string url;    // as listed
    std::string sha256; // as listed
    // False for an entry that the pass handles itself at its turn (a skipped path, or one that an
    // earlier entry writes or writes below).
    bool ahead = false;
};

// Hashes local files on every core and fetches the files that differ, up to maxTransfersAhead at
// once, for entries up to lookAheadEntries past the pass's position, in list order. A transfer
// ahead writes only its staging file; the pass installs it at its turn. Threads: hashing threads
// (one per core, at most eight) and, once a file needs fetching, maxTransfersAhead transfer
// threads with a client each (trusting the authorities of `settings`). State shared with them is
// guarded by `mutex`; the counters of a transfer are atomics. The destructor cancels what runs,
// joins every thread and removes the staging files not installed.
class LookAhead final {
public:
    LookAhead(std::vector<AheadEntry> entries, const net::HttpClient& settings,
              net::HttpLimits limits);
    ~LookAhead();
    LookAhead(const LookAhead&) = delete;
    LookAhead& operator=(const LookAhead&) = delete;

    // The pass is at entry `index`: work moves on to the entries after it.
    void moveTo(std::size_t index);
    // The local digest of an entry handled ahead; waits for it.
    std::string localDigest(std::size_t index);
    // Waits for the transfer of an entry handled ahead that needs one. Calls `progress` on this
    // thread about every 50 ms while the transfer's counters change, and once with the final
    // counters.
    Result<StagedFile> transfer(std::size_t index,
                                const std::function<void(const TransferCounters&)>& progress);

private:
    struct Item;

    Result<StagedFile> fetchHere(std::size_t index,
                                 const std::function<void(const TransferCounters&)>& progress);
    void hashWork();
    void transferWork();
    // The next entry whose transfer may start, skipping those that need none; under the lock.
    std::optional<std::size_t> nextTransfer();
    void cancelAfter(std::size_t index);

    const net::HttpLimits limits;
    const std::string caFile;
    std::vector<AheadEntry> entries;
    std::unique_ptr<Item[]> items;

    std::mutex mutex;                  // guards everything below and the plain fields of the items
    std::condition_variable hashWake;  // hashing threads: the window moved, or stop
    std::condition_variable fetchWake; // transfer threads: a transfer may start, or stop
    std::condition_variable passWake;  // the pass: its entry was hashed or fetched
    std::size_t position = 0;
    std::size_t hashCursor = 0;
    std::size_t transferCursor = 0;
    std::size_t firstFailure;
    bool stopping = false;
    std::vector<std::jthread> hashers;
    std::vector<std::jthread> fetchers;
};

} // namespace vorn
