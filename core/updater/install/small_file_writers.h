#pragma once

#include "core/common/result.h"
#include "core/updater/install/install.h"
#include "core/updater/staging/staging.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorn {

// A small body received whole into memory, to become a listed file's staging file.
struct SmallBody {
    std::string bytes;
    std::string target; // cleaned, relative to the working directory; names it in errors
    StagingNames names;
    std::string sha256; // the listed digest
};

// Turns a small body into its staging file as a fetch would on the transfer loop's thread:
// creates the target's folders, the staging file (at its derived name, or a random one where that
// cannot be freed), writes and hashes the bytes, closes the file and checks the listed digest,
// leaving the disk flush to the pass (StagedFile::OnDisk::NotYet). Errors are the fetch's:
// "klasör oluşturulamadı: …", "dosya oluşturulamadı: …", "yazma hatası: …" (ErrorKind::DiskFull
// for a full volume), a digest mismatch; after one, no staging file is left. Safe on any thread.
Result<StagedFile> stageSmallBody(const SmallBody& body);

// Makes the staging files of small bodies on helper threads (stageSmallBody), so that the thread
// that receives them goes on with the next transfer. Bodies in memory are bounded: a receiver
// reserves a body's bytes before it takes the body in memory, and finds the budget full when the
// helpers are behind, in which case it writes the body itself as it arrives. The budget is given
// back once a helper has written the body. `written` is called on a helper after each body (it
// must be cheap and thread-safe: it wakes the transfer loop); each body's `done` is called by
// deliver(), on the thread that submitted it. The queues are guarded by `mutex`; the budget is an
// atomic count.
class SmallFileWriters final {
public:
    class Job;
    using Done = std::function<void(Result<StagedFile>)>;

    SmallFileWriters(std::function<void()> written, std::size_t budget);
    // Drops the bodies no helper has taken, waits for those being written (one small file each)
    // and removes the staging files no `done` was given.
    ~SmallFileWriters();
    SmallFileWriters(const SmallFileWriters&) = delete;
    SmallFileWriters& operator=(const SmallFileWriters&) = delete;

    // Takes `bytes` of the budget for a body about to be received; false when they do not fit, or
    // when no helper thread could be started (the first call starts them).
    bool reserve(std::size_t bytes);
    // Gives back what reserve() took for a body that will not be submitted.
    void release(std::size_t bytes);
    // Bytes reserved now, and the most reserved at once since the writers were made.
    std::size_t bytesInUse() const { return reserved.load(); }
    std::size_t peakBytesInUse() const { return peak.load(); }

    // Hands over a body whose `reservedBytes` reserve() took; `done` hears of its staging file.
    std::shared_ptr<Job> submit(SmallBody body, std::size_t reservedBytes, Done done);
    // No `done` for the job any more; a body not yet taken is dropped, a staging file made for it
    // is removed.
    void cancel(const std::shared_ptr<Job>& job);
    // Calls `done` for the bodies written since the last call, in the order they were finished.
    void deliver();

private:
    void work();
    bool startHelpers();

    const std::function<void()> written;
    const std::size_t budget;
    std::atomic<std::size_t> reserved{0};
    std::atomic<std::size_t> peak{0};
    std::atomic<bool> anyFinished{false};
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<Job>> waiting;   // guarded
    std::vector<std::shared_ptr<Job>> finished; // guarded
    std::size_t idle = 0;                       // helpers waiting for a body; guarded
    bool stopping = false;                      // guarded
    std::vector<std::thread> threads;           // made by the first reserve
};

} // namespace vorn
