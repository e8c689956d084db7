#pragma once

#include "core/updater/delta/arrival_map.h"
#include "core/updater/delta/chunk_index.h"
#include "core/updater/delta/delta_plan.h"
#include "core/updater/delta/index_store.h"
#include "core/updater/delta/patch_assembly.h"
#include "core/updater/delta/seed_lookup.h"
#include "core/updater/fetch/fetch_task.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vorn {

// Fetches a listed file that is there in an older version as a patch: its chunk index (of an
// index with sub-chunks, its head alone) while the chunks of the local file are cut as the
// publisher cuts (off the loop's thread; again should the index say otherwise), unless the pass
// has them from the index it kept of the file's content, then of an index
// with sub-chunks the sub-chunk records of the chunks the local file lacks (ranges of the index),
// and only the ranges of the new file the local one lacks, neighbours merged where the gap costs
// less than a request, with "Range: bytes=<first>-<last>" requests over the loop; the new file is
// assembled at the patch's staging name (StagingNames::patch) off the loop's thread
// (patch_assembly.h), and must then have the listed digest as a whole. Whatever fails on the way
// (no index, an index that is not one or not of this file, a local file that shares nothing or
// cannot be read, a response that is not the 206 asked for, a digest mismatch) ends the task in
// State::WholeFileNeeded, without an error of its own: the pass then fetches the whole file. A
// cut patch (cancelled, or its process ended) leaves its staging file: the next patch of the file
// keeps every chunk found there in its place with the digest the index gives it, and what its
// ranges wrote of the other chunks as the file's arrival map (arrival_map.h) records it, and
// fetches only what is still missing.
class PatchFetchTask final : public FetchTask {
public:
    // With `seedStore`, a chunk neither the local file nor a cut patch holds is copied from another
    // file of the game folder whose kept index names it (seed_lookup.h); a target that is not
    // there at all is then made from such chunks and fetched ranges.
    // With `localChunks`, the chunks of the local file as a kept index gives them, for the content
    // the pass found it to have: the local file is then not read to be cut (unless the new index
    // is cut otherwise). Should the file not hold them after all, the new file's digest tells, and
    // the whole file is fetched.
    PatchFetchTask(ListedFetch fetch, std::string indexURL,
                   std::shared_ptr<const IndexStore> seedStore = nullptr,
                   std::optional<ChunkIndex> localChunks = std::nullopt);
    ~PatchFetchTask() override;
    PatchFetchTask(const PatchFetchTask&) = delete;
    PatchFetchTask& operator=(const PatchFetchTask&) = delete;

    void start(net::TransferLoop& loop, std::function<void()> finished, QueuePlace place) override;
    void cancel() override;
    void poll() override;

    // The index of the listed file once it has been read and found to be that file's (its chunks,
    // and the sub-chunks read), also after a hand-over to the whole file; null before.
    const ChunkIndex* listedIndex() const { return index ? &*index : nullptr; }

private:
    // Index: the index on its way, or read while the local file's chunks are still being cut;
    // Scan: the rest of the local work (scanRest).
    enum class Stage { Index, Scan, SubChunks, Fetch, Done };
    // What became of a fetched range, and so of the set of them: Cut keeps what arrived for the
    // next pass, Refused and Failed hand over to the whole file, Stopped ends the task cancelled.
    // The set's outcome is the most serious of its ranges' (the order below, last is worst).
    enum class RangeState { Running, Arrived, Cut, Refused, Failed, Stopped };

    void requestIndex();
    void indexArrived(const Result<net::HttpResponse>& response);
    void scanRest();
    void scanned();
    void fetchSubChunks();
    void subChunksDone(std::size_t span, const Result<net::HttpResponse>& response);
    void planSubChunks();
    void startFetch();
    void startRanges();
    void rangeDone(std::size_t range, const Result<net::HttpResponse>& response);
    void cancelRanges();
    bool awaitRange(std::size_t range);
    void checkAssembled();
    void fallBack();
    void stopped();
    void finish(Result<StagedFile> result);
    void stopWorker();
    bool openStaging();
    void storeArrivals();
    void closeStaging();

    struct LeftInPlace {
        std::vector<bool> chunks; // by position in the index: found in place
        std::optional<ArrivalMap> arrivals;
    };
    static LeftInPlace leftInPlace(const std::filesystem::path& file, const ChunkIndex& index,
                                   const std::atomic<bool>& stop);

    const ListedFetch fetch;
    const std::string indexURL;
    const std::shared_ptr<const IndexStore> seedStore; // shared with the pass, read on the worker
    QueuePlace place = QueuePlace::Back;
    Stage stage = Stage::Index;

    std::string indexBytes;  // the first bytes of the index, as they arrive
    bool indexWhole = false; // whether they are all of it
    bool indexRestAsked = false;
    std::optional<std::uint64_t> indexTotal; // its size, as the server gave it
    std::optional<ChunkIndex> index;
    // The sub-chunk records asked for: per request, the stretch of the index, what arrived of it,
    // whether it came whole; the chunks the local file lacks, and its own sub-chunks of the
    // chunks the new file lacks (cut by the scan).
    std::vector<IndexSpan> subSpans;
    std::vector<std::string> subBytes;
    std::vector<bool> subArrived;
    std::vector<std::size_t> lacking;
    std::vector<LocalSubChunk> localPieces;
    Seeds seeds; // the chunks other files hold, found by the scan
    DeltaPlan plan;
    std::optional<std::filesystem::perms> formerPermissions;
    std::filesystem::path stagingPath; // the patch's staging name while the task owns the file
    std::FILE* staging = nullptr;      // written on the loop's thread: fetched ranges
    // Per range: its request while it runs, the bytes written so far, its state.
    std::vector<std::optional<net::TransferLoop::Id>> requests;
    std::vector<std::uint64_t> written;
    std::vector<RangeState> ranges; // read by the assembly under arrivalMutex
    std::size_t rangesLeft = 0;
    RangeState rangesOutcome = RangeState::Arrived;
    Status firstCut; // the error of the first range that was cut

    // Work off the loop's thread: the local scan, then the assembly. It wakes the loop when done;
    // poll() takes its result.
    std::jthread worker;
    std::atomic<bool> workerDone{false};
    std::atomic<bool> stopping{false}; // set under arrivalMutex, so a waiting assembly hears it
    std::optional<Result<ChunkIndex>> scanResult;
    LeftInPlace left; // what a cut patch left in the staging file, its chunks checked
    // Which blocks of the new file the ranges wrote, stored behind it in the staging file every
    // `storeStep` bytes (`unstored` since the last time) and as each range ends.
    std::optional<ArrivalMap> arrivals;
    std::uint64_t storeStep = 0;
    std::uint64_t unstored = 0;
    std::optional<Result<std::string>> assembled; // the new file's digest
    std::mutex arrivalMutex;
    std::condition_variable arrival;
};

} // namespace vorn
