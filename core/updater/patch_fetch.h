#pragma once

#include "core/updater/chunk_index.h"
#include "core/updater/delta_plan.h"
#include "core/updater/fetch_task.h"
#include "core/updater/listed_fetch.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vorn {

// Fetches a listed file that is there in an older version as a patch: its chunk index, the chunks
// of the local file cut the same way (off the loop's thread), then only the ranges of the new file
// the local one lacks, merged, with "Range: bytes=<first>-<last>" requests over the loop; the new
// file is assembled at the patch's staging name (StagingNames::patch), the local chunks copied off
// the loop's thread, and must then have the listed digest as a whole. Whatever fails on the way
// (no index, an index that is not one or not of this file, a local file that shares nothing or
// cannot be read, an answer that is not the 206 asked for, a digest mismatch) hands over to a
// ListedFetchTask for the whole file, in the same pass and without an error of its own: the
// outcome is then that task's. A cut patch (cancelled, or its process ended) leaves its staging
// file: the next patch of the file keeps every chunk found there in its place with the digest the
// index gives it, and fetches only what is still missing.
class PatchFetchTask final : public FetchTask {
public:
    PatchFetchTask(ListedFetch fetch, std::string indexURL);
    ~PatchFetchTask() override;
    PatchFetchTask(const PatchFetchTask&) = delete;
    PatchFetchTask& operator=(const PatchFetchTask&) = delete;

    void start(net::TransferLoop& loop, std::function<void()> finished,
               bool urgent = false) override;
    void cancel() override;
    void poll() override;

    bool started() const override { return loop != nullptr; }
    bool done() const override;
    std::optional<ErrorKind> failure() const override;
    const TransferCounters& counters() const override;
    StagedFile* staged() override;
    Result<StagedFile> take() override;

    // Whether it handed over to a whole download (for tests and the benchmark).
    bool fellBack() const { return whole != nullptr; }

private:
    enum class Stage { Index, Scan, Fetch, Done };

    void indexArrived(const Result<net::HttpResponse>& response);
    void scanned();
    void startRanges();
    void rangeDone(std::size_t range, const Result<net::HttpResponse>& response);
    Result<std::string> assemble();
    void maybeVerify();
    void verified();
    void fallBack();
    void finish(Result<StagedFile> result);
    void stopWorker();
    bool openStaging();
    void closeStaging();
    void removeStaging();

    const ListedFetch fetch;
    const std::string indexURL;
    net::TransferLoop* loop = nullptr;
    std::function<void()> finished;
    bool urgent = false;
    Stage stage = Stage::Index;
    TransferCounters progress;
    std::optional<Result<StagedFile>> outcome;
    std::unique_ptr<ListedFetchTask> whole; // after a fall-back

    std::string indexBytes;
    std::optional<ChunkIndex> index;
    DeltaPlan plan;
    std::optional<std::filesystem::perms> formerPermissions;
    std::filesystem::path stagingPath; // the patch's staging name while the task owns the file
    std::FILE* staging = nullptr;      // written on the loop's thread: fetched ranges
    std::vector<std::optional<net::TransferLoop::Id>> requests; // per range, while running
    std::vector<std::uint64_t> written; // bytes of each range written so far
    std::size_t rangesLeft = 0;
    bool rangeFailed = false;  // answered with what was not asked for: falls back
    bool rangeRefused = false; // an answer's head or body was refused here
    std::optional<Error> cut;  // a range's transfer broke: the pass ends with it
    bool cancellingRanges = false;

    // Work off the loop's thread: the local scan, then the assembly (the local copy and the
    // digest of the new file). It wakes the loop when done; poll() takes its result.
    std::jthread worker;
    std::atomic<bool> workerDone{false};
    std::atomic<bool> stopping{false}; // set under arrivalMutex, so a waiting assembly hears it
    std::optional<Result<ChunkIndex>> scanResult;
    std::vector<bool> inPlace; // chunks a cut patch left in the staging file, checked
    std::optional<Result<std::string>> assembled; // the new file's digest
    // Which fetched ranges are whole in the staging file, for the assembly to hash in order.
    std::mutex arrivalMutex;
    std::condition_variable arrival;
    std::vector<bool> rangeArrived; // guarded by arrivalMutex
};

} // namespace vorn
