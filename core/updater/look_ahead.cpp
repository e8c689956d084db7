/*
 * Hashes the local files of an update list and downloads those that differ on background threads,
 * a bounded window ahead of the pass that handles the entries in order. The pass moves the window
 * with moveTo, then asks for an entry's digest and, if it differs from the listed one, for its
 * transfer. Hash threads feed transfer threads through the per-entry items; both claim work with
 * cursors that one mutex guards, together with the window's position and the first failure. If no
 * threads could be started, the same calls do the work on the caller's thread.
 */
#include "core/updater/look_ahead.h"

#include "core/updater/file_digest.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace vorn {

namespace {

// Progress is passed on about twenty times a second, never more often.
constexpr auto progressInterval = std::chrono::milliseconds(50);

} // namespace

ProgressThrottle::ProgressThrottle(std::function<void(const TransferCounters&)> report)
    : report(std::move(report))
{
}

void ProgressThrottle::update(const TransferCounters& counters)
{
    const auto now = std::chrono::steady_clock::now();
    if (now - last >= progressInterval) {
        last = now;
        pass(counters);
    }
}

// Skips the interval check so that the closing values are not lost: if the last update came 30 ms
// after the previous report, update would have dropped it. Values already reported are still not
// repeated.
void ProgressThrottle::finish(const TransferCounters& counters)
{
    pass(counters);
}

void ProgressThrottle::pass(const TransferCounters& counters)
{
    if (!report || !counters.answered) {
        return;
    }
    // The counters may be moving on another thread, so each is read once, and the values compared
    // are the ones remembered.
    const std::uint64_t nowDone = counters.done;
    const std::uint64_t nowTotal = counters.total;
    if (nowDone != done || nowTotal != total) {
        done = nowDone;
        total = nowTotal;
        report(counters);
    }
}

struct LookAhead::Item {
    // Plain fields are guarded by LookAhead::mutex.
    bool hashed = false;
    std::string localDigest;
    bool needsTransfer = false;
    bool transferStarted = false;
    bool transferDone = false;
    // Empty until the transfer ends, and again once transfer() has moved the result out.
    std::optional<Result<StagedFile>> result;
    // Read by the transfer without the lock.
    TransferCounters counters;
    // Atomic because a running fetch holds a pointer to it and looks at it without the mutex.
    std::atomic<bool> cancel{false};
};

LookAhead::LookAhead(std::vector<AheadEntry> entries, const net::HttpClient& settings,
                     net::HttpLimits limits)
    : limits(limits)
    , caFile(settings.caFile())
    , entries(std::move(entries))
    , items(std::make_unique<Item[]>(this->entries.size()))
    , firstFailure(this->entries.size())
{
    const bool anyAhead = std::any_of(this->entries.begin(), this->entries.end(),
                                      [](const AheadEntry& entry) { return entry.ahead; });
    if (!anyAhead) {
        return;
    }
    // hardware_concurrency may return 0 when the count is unknown; that becomes one thread, while
    // 16 cores give 8.
    const std::size_t cores = std::max(std::thread::hardware_concurrency(), 1u);
    const std::size_t count = std::min<std::size_t>(cores, 8);
    try {
        for (std::size_t i = 0; i < count; ++i) {
            hashers.emplace_back([this] { hashWork(); });
        }
    } catch (...) {
        // Fewer threads than hoped for; with none at all the pass hashes at its turn.
    }
}

LookAhead::~LookAhead()
{
    {
        // Set under the mutex so that a thread between testing its wait condition and going to
        // sleep cannot miss the wake-up that follows.
        std::lock_guard lock(mutex);
        stopping = true;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            items[i].cancel = true;
        }
    }
    hashWake.notify_all();
    fetchWake.notify_all();
    // The hash threads must be joined first: one that is finishing a file may still add to
    // fetchers, and that vector has to be final before it is walked.
    for (std::jthread& thread : hashers) {
        thread.join();
    }
    for (std::jthread& thread : fetchers) {
        thread.join();
    }
    // Staged files that were not installed go with their items.
}

void LookAhead::moveTo(std::size_t index)
{
    bool moreToHash = false;
    bool moreToFetch = false;
    {
        std::lock_guard lock(mutex);
        // Threads held back by the window's end are woken, no others.
        moreToHash = hashCursor > position + lookAheadEntries;
        position = index;
        // Asked after position has changed, since the window's end is counted from it.
        moreToFetch = nextTransfer().has_value();
    }
    if (moreToHash) {
        hashWake.notify_all();
    }
    if (moreToFetch) {
        fetchWake.notify_one();
    }
}

// The entry must be one marked ahead, and moveTo(index) must come first: other entries are never
// marked hashed, and the hash threads signal passWake just for the current position.
std::string LookAhead::localDigest(std::size_t index)
{
    std::unique_lock lock(mutex);
    if (hashers.empty()) {
        lock.unlock();
        return computeFileHash(entries[index].path);
    }
    passWake.wait(lock, [&] { return items[index].hashed; });
    return items[index].localDigest;
}

Result<StagedFile> LookAhead::transfer(std::size_t index,
                                       const std::function<void(const TransferCounters&)>& progress)
{
    Item& item = items[index];
    std::unique_lock lock(mutex);
    // Looking at fetchers here is sound once localDigest has returned: the hash thread marks an
    // entry hashed and tries to start the transfer threads under one hold of the mutex.
    if (fetchers.empty()) {
        // No thread could be started: the pass fetches the file itself.
        lock.unlock();
        return fetchHere(index, progress);
    }
    ProgressThrottle throttle(progress);
    while (!item.transferDone) {
        if (progress) {
            // The callback runs unlocked so that a slow one does not hold up the workers. The
            // transfer may end meanwhile, which wait_for notices because it tests the condition
            // before sleeping.
            lock.unlock();
            throttle.update(item.counters);
            lock.lock();
            passWake.wait_for(lock, progressInterval, [&] { return item.transferDone; });
        } else {
            passWake.wait(lock, [&] { return item.transferDone; });
        }
    }
    // The result is moved out, so an entry's transfer can be taken once.
    Result<StagedFile> result = std::move(*item.result);
    item.result.reset();
    lock.unlock();
    if (result) {
        throttle.finish(item.counters);
    }
    return result;
}

Result<StagedFile>
LookAhead::fetchHere(std::size_t index,
                     const std::function<void(const TransferCounters&)>& progress)
{
    net::HttpClient client;
    if (!caFile.empty()) {
        client.setCaFile(caFile);
    }
    TransferCounters counters;
    ProgressThrottle throttle(progress);
    ListedFetch fetch;
    fetch.url = entries[index].url;
    fetch.path = entries[index].path;
    fetch.sha256 = entries[index].sha256;
    fetch.limits = limits;
    fetch.counters = &counters;
    fetch.onProgress = [&throttle, &counters] { throttle.update(counters); };
    auto result = fetchListedFile(client, fetch);
    if (result) {
        throttle.finish(counters);
    }
    return result;
}

void LookAhead::hashWork()
{
    std::unique_lock lock(mutex);
    for (;;) {
        hashWake.wait(lock, [&] {
            return stopping ||
                   (hashCursor < entries.size() && hashCursor <= position + lookAheadEntries &&
                    hashCursor <= firstFailure);
        });
        if (stopping) {
            return;
        }
        // Claimed under the lock, so no two threads hash the same entry. Entries not marked ahead
        // are passed over without letting go of the lock.
        const std::size_t index = hashCursor++;
        if (!entries[index].ahead) {
            continue;
        }
        lock.unlock();
        std::string digest = computeFileHash(entries[index].path);
        lock.lock();
        Item& item = items[index];
        item.needsTransfer = digest != entries[index].sha256;
        item.localDigest = std::move(digest);
        item.hashed = true;
        if (item.needsTransfer && fetchers.empty()) {
            try {
                for (std::size_t i = 0; i < maxTransfersAhead; ++i) {
                    fetchers.emplace_back([this] { transferWork(); });
                }
            } catch (...) {
                // Fewer transfers at once; with none, the pass fetches at its turn.
            }
        }
        // Hashed out of order, an entry may free several transfers at once, or none.
        if (nextTransfer()) {
            fetchWake.notify_all();
        }
        if (index == position) {
            passWake.notify_all();
        }
    }
}

// Call with the mutex held; it also moves the cursor past entries that need no transfer. It stops
// at the first entry not yet hashed, so transfers start in list order: with entry 3 hashed but 2
// still pending it returns nothing, and once 2 is hashed both may start.
std::optional<std::size_t> LookAhead::nextTransfer()
{
    while (transferCursor < entries.size() && transferCursor <= firstFailure &&
           transferCursor <= position + lookAheadEntries) {
        const Item& item = items[transferCursor];
        if (!entries[transferCursor].ahead || (item.hashed && !item.needsTransfer)) {
            ++transferCursor;
            continue;
        }
        if (!item.hashed) {
            return std::nullopt;
        }
        return transferCursor;
    }
    return std::nullopt;
}

void LookAhead::transferWork()
{
    std::unique_ptr<net::HttpClient> client;
    std::unique_lock lock(mutex);
    for (;;) {
        std::optional<std::size_t> next;
        fetchWake.wait(lock, [&] {
            next = nextTransfer();
            return stopping || next.has_value();
        });
        // Tested before next is read, because a stop can end the wait with next empty.
        if (stopping) {
            return;
        }
        const std::size_t index = *next;
        ++transferCursor;
        Item& item = items[index];
        item.transferStarted = true;
        lock.unlock();
        Result<StagedFile> result = Error{net::cancelledText()};
        try {
            // One client per thread serves all its files. It is made inside the try so that an
            // exception becomes this entry's error instead of ending the process.
            if (!client) {
                client = std::make_unique<net::HttpClient>();
                if (!caFile.empty()) {
                    client->setCaFile(caFile);
                }
            }
            ListedFetch fetch;
            fetch.url = entries[index].url;
            fetch.path = entries[index].path;
            fetch.sha256 = entries[index].sha256;
            fetch.limits = limits;
            fetch.cancel = &item.cancel;
            fetch.counters = &item.counters;
            result = fetchListedFile(*client, fetch);
        } catch (const std::exception& e) {
            result = Error{std::string("yazma hatası: ") + e.what()};
        }
        lock.lock();
        // Later entries cancelled by a failure fail too, but their higher index leaves the mark
        // alone. If 7 fails and then 4, the mark goes from 7 to 4, and entries before 4 carry on.
        if (!result && index < firstFailure) {
            // The pass stops at this entry at the latest: nothing after it is needed.
            firstFailure = index;
            cancelAfter(index);
        }
        item.result.emplace(std::move(result));
        item.transferDone = true;
        if (index == position) {
            passWake.notify_all();
        }
    }
}

void LookAhead::cancelAfter(std::size_t index)
{
    for (std::size_t i = index + 1; i < entries.size(); ++i) {
        items[i].cancel = true;
    }
}

} // namespace vorn
