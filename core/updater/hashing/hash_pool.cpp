#include "core/updater/hashing/hash_pool.h"

#include "core/updater/hashing/file_digest.h"

#include <algorithm>
#include <utility>

namespace vorn {
namespace {

// How long digests that need nothing done may wait before the pass hears of them.
constexpr auto callInterval = std::chrono::milliseconds(2);

} // namespace

HashPool::HashPool(std::vector<const std::string*> paths, std::size_t window,
                   std::function<void()> hashed, Urgent urgent, Found found)
    : paths(std::move(paths))
    , window(window)
    , hashed(std::move(hashed))
    , urgent(std::move(urgent))
    , found(std::move(found))
    , states(this->paths.size())
    , digests(this->found ? 0 : this->paths.size())
{
    const bool any = std::any_of(this->paths.begin(), this->paths.end(),
                                 [](const std::string* path) { return path != nullptr; });
    if (!any) {
        return;
    }
    const std::size_t cores = std::max(std::thread::hardware_concurrency(), 1u);
    const std::size_t count = std::min<std::size_t>({cores, 8, this->paths.size()});
    try {
        for (std::size_t i = 0; i < count; ++i) {
            threads.emplace_back([this] { work(); });
        }
    } catch (...) {
        // Fewer threads than hoped for; with none the caller hashes at each entry's turn.
    }
}

HashPool::~HashPool()
{
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& thread : threads) {
        thread.join();
    }
}

void HashPool::moveTo(std::size_t index)
{
    // Threads wait only at the end of the window, and each step of the pass opens one entry to
    // them: woken for every step, a thread would hash one entry (for a fresh install, fail to open
    // one) and sleep again, two context switches an entry. They are woken once an eighth of the
    // window is open, the first one waking the others as it finds more (work()). The pass hashes
    // itself an entry the pool has not come to.
    const std::size_t batch = std::max<std::size_t>(1, window / 8);
    bool wanted = false;
    {
        std::lock_guard lock(mutex);
        position = std::max(position, index);
        const std::size_t end = position + window + 1;
        wanted = idle > 0 && cursor < paths.size() && end > cursor && end - cursor >= batch;
    }
    if (wanted) {
        wake.notify_one();
    }
}

bool HashPool::known(std::size_t index)
{
    std::lock_guard lock(mutex);
    return states[index] != State::NotYet;
}

std::optional<std::string> HashPool::digest(std::size_t index)
{
    State state = State::NotYet;
    Sha256Digest bytes{};
    {
        std::lock_guard lock(mutex);
        state = states[index];
        if (state == State::Known && !digests.empty()) {
            bytes = digests[index];
        }
    }
    switch (state) {
    case State::NotYet:
        return std::nullopt;
    case State::Unreadable:
        return std::string();
    case State::Known:
        break;
    }
    return hexDigits(bytes);
}

// Whether an entry is there for a thread to take; with the mutex held. Entries without a path are
// passed over here, so that a thread that finds nothing left says so after its last digest.
bool HashPool::canTake()
{
    while (cursor < paths.size() && !paths[cursor]) {
        ++cursor;
    }
    return cursor < paths.size() && cursor <= position + window;
}

void HashPool::work()
{
    std::unique_lock lock(mutex);
    for (;;) {
        ++idle;
        wake.wait(lock, [this] { return stopping || canTake(); });
        --idle;
        if (stopping) {
            return;
        }
        const std::size_t index = cursor++;
        // moveTo wakes one thread per entry it opens; when more is open than that (the pass
        // waits for an entry, or a step opened many), each thread that finds work wakes the next.
        const bool more = idle > 0 && canTake();
        lock.unlock();
        if (more) {
            wake.notify_one();
        }
        const LocalDigest local = localDigestOf(*paths[index], &stopping);
        const bool readable = local.origin != LocalDigest::Origin::Unreadable;
        if (found && !stopping) {
            found(index, local);
        }
        const bool call = urgent(index, readable ? hexDigits(local.digest) : std::string());
        lock.lock();
        if (stopping) {
            return;
        }
        states[index] = readable ? State::Known : State::Unreadable;
        if (!digests.empty()) {
            digests[index] = local.digest;
        }
        const auto now = std::chrono::steady_clock::now();
        if (call || !canTake() || now - lastCalled >= callInterval) {
            lastCalled = now;
            lock.unlock();
            hashed();
            lock.lock();
        }
    }
}

} // namespace vorn
