#include "core/updater/install/small_file_writers.h"

#include "core/common/file_io.h"
#include "core/platform/file_ops.h"
#include "core/platform/file_sync.h"
#include "core/updater/hashing/file_digest.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>

namespace vorn {
namespace {

namespace fs = std::filesystem;

// Two helpers keep up with one receiving thread: most of a small file's time is the system's
// (creating, writing and closing it), in which a helper waits for the kernel.
constexpr std::size_t helperCount = 2;

// Removes a staging file made for a body that will not be installed.
void removeStaging(const fs::path& stagingPath, const StagingNames& names)
{
    if (!stagingPath.empty()) {
        std::error_code ignored;
        platform::removePath(stagingPath, ignored);
    }
    if (stagingPath == names.part) {
        discardStaging(names);
    }
}

// Writes the whole body to the open staging file and closes it, with the checks and texts of
// finishStagingFile; the digest of the bytes written. On success `file` is closed and cleared.
// A body whole in memory needs no blocks of a HashingWriter: it is written in one call and hashed
// in one.
Result<std::string> writeBody(std::FILE*& file, const SmallBody& body)
{
    const std::string& target = body.target;
    if (std::fwrite(body.bytes.data(), 1, body.bytes.size(), file) != body.bytes.size()) {
        const int error = errno;
        return Error{"yazma hatası: " + fileErrorText("write", target, error),
                     writeFailureKind(error)};
    }
    if (std::fflush(file) != 0) {
        const int error = errno;
        return Error{"yazma hatası: " + fileErrorText("write", target, error),
                     writeFailureKind(error)};
    }
    // The file that will be renamed into place must hold exactly the bytes hashed.
    if (auto closed = closeCheckedStagingFile(file, target, body.bytes.size()); !closed.ok()) {
        return closed.error();
    }
    std::array<unsigned char, 32> digest{};
    if (!sha256Of(body.bytes, digest)) {
        return Error{"yazma hatası: sha256: " + target, ErrorKind::Disk};
    }
    return hexDigits(digest);
}

} // namespace

class SmallFileWriters::Job final {
public:
    Job(SmallBody body, std::size_t reservedBytes, Done done)
        : body(std::move(body))
        , reservedBytes(reservedBytes)
        , done(std::move(done))
    {
    }

    SmallBody body;
    const std::size_t reservedBytes;
    Done done;                                // on the submitting thread only
    std::optional<Result<StagedFile>> result; // the helper's until it is in `finished`
    std::atomic<bool> cancelled{false};
};

Result<StagedFile> stageSmallBody(const SmallBody& body)
{
    std::optional<fs::perms> formerPermissions;
    if (auto status = prepareTarget(body.target, formerPermissions); !status.ok()) {
        return status.error();
    }
    fs::path stagingPath;
    std::FILE* part = freeStagingName(body.names.part) ? openFile(body.names.part, "wbx") : nullptr;
    if (part != nullptr) {
        stagingPath = body.names.part;
    } else {
        part = createRandomStagingFile(body.target, stagingPath);
        if (part == nullptr) {
            return Error{"dosya oluşturulamadı: " + fileErrorText("open", body.target, errno),
                         ErrorKind::Disk};
        }
    }
    std::setvbuf(part, nullptr, _IONBF, 0);
    const Result<std::string> digest = writeBody(part, body);
    if (part != nullptr) {
        std::fclose(part);
    }
    if (!digest) {
        removeStaging(stagingPath, body.names);
        return digest.error();
    }
    if (auto status = checkDigest(*digest, body.bytes.size(), body.sha256); !status.ok()) {
        removeStaging(stagingPath, body.names);
        return status.error();
    }
    return StagedFile(stagingPath, fs::path(), body.target, formerPermissions,
                      StagedFile::OnDisk::NotYet);
}

SmallFileWriters::SmallFileWriters(std::function<void()> written, std::size_t budget)
    : written(std::move(written))
    , budget(budget)
{
}

SmallFileWriters::~SmallFileWriters()
{
    {
        std::lock_guard lock(mutex);
        stopping = true;
        waiting.clear();
    }
    wake.notify_all();
    for (std::thread& thread : threads) {
        thread.join();
    }
    // The staging files of bodies written but not delivered go with their results here.
}

bool SmallFileWriters::startHelpers()
{
    if (!threads.empty()) {
        return true;
    }
    try {
        for (std::size_t i = 0; i < helperCount; ++i) {
            threads.emplace_back([this] { work(); });
        }
    } catch (const std::system_error&) {
        // With one helper the bodies are written all the same; with none, by the receiver.
    }
    return !threads.empty();
}

bool SmallFileWriters::reserve(std::size_t bytes)
{
    if (bytes > budget || !startHelpers()) {
        return false;
    }
    std::size_t used = reserved.load(std::memory_order_relaxed);
    do {
        if (used + bytes > budget) {
            return false;
        }
    } while (!reserved.compare_exchange_weak(used, used + bytes));
    std::size_t most = peak.load(std::memory_order_relaxed);
    while (used + bytes > most && !peak.compare_exchange_weak(most, used + bytes)) {
    }
    return true;
}

void SmallFileWriters::release(std::size_t bytes)
{
    reserved -= bytes;
}

std::shared_ptr<SmallFileWriters::Job>
SmallFileWriters::submit(SmallBody body, std::size_t reservedBytes, Done done)
{
    auto job = std::make_shared<Job>(std::move(body), reservedBytes, std::move(done));
    bool helperIdle = false;
    {
        std::lock_guard lock(mutex);
        waiting.push_back(job);
        helperIdle = idle > 0;
    }
    if (helperIdle) {
        wake.notify_one();
    }
    return job;
}

void SmallFileWriters::cancel(const std::shared_ptr<Job>& job)
{
    if (job != nullptr) {
        job->cancelled.store(true);
        job->done = nullptr;
    }
}

void SmallFileWriters::deliver()
{
    if (!anyFinished.load(std::memory_order_acquire)) {
        return;
    }
    std::vector<std::shared_ptr<Job>> ready;
    {
        std::lock_guard lock(mutex);
        ready.swap(finished);
        anyFinished.store(false, std::memory_order_relaxed);
    }
    for (const std::shared_ptr<Job>& job : ready) {
        // A `done` may cancel later jobs of this batch, which then stay silent.
        if (!job->cancelled.load() && job->done) {
            Done done = std::move(job->done);
            done(std::move(*job->result));
        }
    }
}

void SmallFileWriters::work()
{
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(mutex);
            ++idle;
            wake.wait(lock, [this] { return stopping || !waiting.empty(); });
            --idle;
            if (stopping) {
                return;
            }
            job = std::move(waiting.front());
            waiting.pop_front();
        }
        if (!job->cancelled.load()) {
            job->result.emplace(stageSmallBody(job->body));
        }
        // The bytes are on their way to the disk: the budget is free for the next body.
        job->body.bytes = std::string();
        release(job->reservedBytes);
        if (job->cancelled.load()) {
            job->result.reset(); // removes a staging file made meanwhile
            continue;
        }
        {
            std::lock_guard lock(mutex);
            finished.push_back(std::move(job));
            anyFinished.store(true, std::memory_order_release);
        }
        if (written) {
            written();
        }
    }
}

} // namespace vorn
