#include "core/updater/fetch/patch_fetch.h"

#include "core/common/file_io.h"
#include "core/common/text.h"
#include "core/net/content_range.h"
#include "core/platform/file_ops.h"
#include "core/updater/delta/seed_lookup.h"
#include "core/updater/hashing/file_digest.h"
#include "core/updater/install/install.h"
#include "core/updater/list/file_list.h"
#include "core/updater/staging/staging.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

namespace vorn {
namespace {

namespace fs = std::filesystem;

// The assembly reads neighbouring chunks of one kind in spans of up to this size.
constexpr std::uint64_t assemblySpan = std::uint64_t{1024} * 1024;

// Bytes of the new file a fetched range has to add before the arrival map is stored again: often
// enough that a killed patch fetches little twice, seldom enough that storing costs nothing.
std::uint64_t storeStepFor(std::uint64_t fetchBytes)
{
    return std::max<std::uint64_t>(std::uint64_t{8} * 1024, fetchBytes / 128);
}

// The sub-chunks of the chunks of the local file at `path` (cut as `local` gives) that `wanted`
// does not have: where a chunk changed, its unchanged parts are among them. Nothing when the
// file cannot be read or `stop` is set.
std::vector<LocalSubChunk> localSubChunks(const std::string& path, const ChunkIndex& wanted,
                                          const std::vector<ChunkRecord>& local,
                                          const std::atomic<bool>& stop)
{
    std::set<std::array<unsigned char, 32>> wantedChunks;
    for (const ChunkRecord& chunk : wanted.chunks) {
        wantedChunks.insert(chunk.digest);
    }
    std::vector<LocalSubChunk> pieces;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(openFile(path, "rb"), std::fclose);
    if (!in) {
        return pieces;
    }
    std::string buffer;
    std::uint64_t offset = 0;
    for (const ChunkRecord& chunk : local) {
        if (!wantedChunks.contains(chunk.digest)) {
            buffer.resize(chunk.length);
            if (stop.load(std::memory_order_relaxed) || !platform::seekFile(in.get(), offset) ||
                std::fread(buffer.data(), 1, buffer.size(), in.get()) != buffer.size()) {
                return {};
            }
            std::uint64_t at = offset;
            for (const SubChunkRecord& piece : subChunksOf(buffer, *wanted.subParams)) {
                pieces.push_back({at, piece});
                at += piece.length;
            }
        }
        offset += chunk.length;
    }
    return pieces;
}

// The chunks of the target's older version, cut with `params`; none when there is no file at
// its path (a file new under it, patched from seeds alone). The pass hashed a file that is there
// already to find it differs: its digest is not computed again.
Result<ChunkIndex> localChunks(const std::string& path, const ChunkParams& params,
                               const std::atomic<bool>& stop)
{
    std::error_code error;
    (void)platform::symlinkStatus(pathFromUtf8(path), error);
    if (error == std::errc::no_such_file_or_directory) {
        ChunkIndex none;
        none.params = params;
        return none;
    }
    return indexFile(path, params, &stop, WholeFileDigest::Skip);
}

} // namespace

// What a cut patch left in `file`: the chunks of `index` found in their places, and the map of
// what its ranges had written. Nothing unless it is a regular file (a link is not followed) of
// the new file's size, with or without its map behind.
PatchFetchTask::LeftInPlace PatchFetchTask::leftInPlace(const fs::path& file,
                                                        const ChunkIndex& index,
                                                        const std::atomic<bool>& stop)
{
    std::error_code error;
    if (!fs::is_regular_file(platform::symlinkStatus(file, error))) {
        return {};
    }
    const std::uintmax_t size = platform::fileSize(file, error);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(openFile(file, "rb"), std::fclose);
    const std::uint64_t mapSize = ArrivalMap::storedSize(index.fileSize);
    if (error || (size != index.fileSize && size != index.fileSize + mapSize) || !in) {
        return {};
    }
    LeftInPlace left;
    left.chunks.assign(index.chunks.size(), false);
    std::string buffer;
    std::array<unsigned char, 32> digest{};
    for (std::size_t i = 0; i < index.chunks.size(); ++i) {
        buffer.resize(index.chunks[i].length);
        if (stop.load(std::memory_order_relaxed) ||
            std::fread(buffer.data(), 1, buffer.size(), in.get()) != buffer.size()) {
            return left;
        }
        left.chunks[i] = sha256Of(buffer, digest) && digest == index.chunks[i].digest;
    }
    if (size == index.fileSize) {
        return left;
    }
    buffer.resize(mapSize);
    if (std::fread(buffer.data(), 1, buffer.size(), in.get()) == buffer.size()) {
        left.arrivals = ArrivalMap::read(buffer, index.fileSize, index.fileDigest);
    }
    return left;
}

PatchFetchTask::PatchFetchTask(ListedFetch fetch, std::string indexURL,
                               std::shared_ptr<const IndexStore> seedStore,
                               std::optional<ChunkIndex> localChunks)
    : fetch(std::move(fetch))
    , indexURL(std::move(indexURL))
    , seedStore(std::move(seedStore))
{
    if (localChunks) {
        scanResult = std::move(*localChunks);
    }
    progress.bytes = FetchedBytes::Patch;
}

PatchFetchTask::~PatchFetchTask()
{
    detach();
    cancel();
    stopWorker();
    closeStaging();
}

void PatchFetchTask::start(net::TransferLoop& onLoop, std::function<void()> finished,
                           QueuePlace queuePlace)
{
    running(onLoop, std::move(finished));
    place = queuePlace;
    workerDone = false;
    if (scanResult) {
        requestIndex();
        return;
    }
    // The local file is cut as the publisher cuts (nearly every index says so) while the index is
    // on its way: the two overlap rather than follow each other.
    worker = std::jthread([this] {
        scanResult = localChunks(fetch.path, ChunkParams{}, stopping);
        workerDone = true;
        loop->wake();
    });
    requestIndex();
}

// Asks for the index's bytes from what arrived so far on: of a file of a listed size first as
// much as its head likely takes, then up to the head's end when that was not enough; the whole
// index when the size is not listed.
void PatchFetchTask::requestIndex()
{
    const std::uint64_t first = indexBytes.size();
    std::optional<std::uint64_t> end;
    if (first == 0 && fetch.size) {
        end = chunkIndexHeadGuess(*fetch.size);
    } else if (first > 0) {
        const auto headSize = chunkIndexHeadSize(indexBytes);
        end = headSize && *headSize ? **headSize : first;
    }
    net::LoopRequest get;
    get.url = indexURL;
    get.limits = fetch.limits;
    get.limits.maxBody = maxChunkIndexSize - first;
    if (end) {
        get.headers = {"Range: bytes=" + std::to_string(first) + "-" + std::to_string(*end - 1)};
    }
    // A 200 is the whole index (a server without ranges), a 206 the bytes asked for or, at the
    // index's end, fewer.
    get.head = [this, first](const net::HttpResponse& response) {
        if (response.status == 200 && first == 0) {
            indexWhole = true;
            return true;
        }
        const auto content = net::parseContentRange(response.header("Content-Range"));
        if (response.status != 206 || !content || content->first != first || !content->last ||
            !content->total || *content->total > maxChunkIndexSize ||
            (indexTotal && *indexTotal != *content->total)) {
            return false;
        }
        indexTotal = content->total;
        indexWhole = *content->last + 1 == *content->total;
        return true;
    };
    get.body = [this](const net::HttpResponse&, std::string_view chunk) {
        indexBytes.append(chunk);
        return indexBytes.size() <= maxChunkIndexSize;
    };
    get.done = [this](const Result<net::HttpResponse>& response) { indexArrived(response); };
    requests.assign(1, loop->add(std::move(get), place));
}

void PatchFetchTask::indexArrived(const Result<net::HttpResponse>& response)
{
    requests.clear();
    if (!response) {
        if (response.error().kind == ErrorKind::Cancelled) {
            stopWorker();
            finish(Error{"indirme hatası: " + response.error().text, ErrorKind::Cancelled});
        } else {
            fallBack();
        }
        return;
    }
    const auto headSize = chunkIndexHeadSize(indexBytes);
    if (!headSize || !*headSize) {
        fallBack();
        return;
    }
    // The head did not all come: the rest of it, asked for once.
    if (indexBytes.size() < **headSize && !indexWhole) {
        if (indexRestAsked) {
            fallBack();
        } else {
            indexRestAsked = true;
            requestIndex();
        }
        return;
    }
    auto read = indexWhole ? readChunkIndex(indexBytes) : readChunkIndexHead(indexBytes);
    // The index must be of the listed file, its size too: the patch's staging file is made of
    // that size.
    if (!read || hexDigits(read->fileDigest) != asciiLower(fetch.sha256) || read->fileSize == 0 ||
        read->fileSize != fetch.size.value_or(read->fileSize) ||
        read->fileSize > fetch.size.value_or(maxUnlistedFileSize)) {
        fallBack();
        return;
    }
    index = std::move(read).value();
    indexBytes.clear();
    indexBytes.shrink_to_fit();
    // The local file's chunks may still be being cut: poll() goes on once they are.
    if (!worker.joinable()) {
        scanRest();
    }
}

// Once the index and the local file's chunks are both there: the file cut again where the index
// was cut otherwise, the chunks other files and a cut patch hold, the plan by whole chunks, and,
// when that keeps anything, the local sub-chunks of the chunks the new file lacks. A file that
// shares no chunk is fetched whole (see scanned): its sub-chunks are not worth reading it all.
void PatchFetchTask::scanRest()
{
    stage = Stage::Scan;
    workerDone = false;
    worker = std::jthread([this] {
        if (*scanResult && (*scanResult)->params != index->params) {
            scanResult = localChunks(fetch.path, index->params, stopping);
        }
        if (!*scanResult) {
            workerDone = true;
            loop->wake();
            return;
        }
        const std::vector<ChunkRecord>& chunks = (*scanResult)->chunks;
        if (seedStore) {
            seeds = findSeeds(*index, chunks, *seedStore, fetch.path, stopping);
        }
        left = leftInPlace(stagingNamesFor(fetch.path).patch, *index, stopping);
        plan = planDelta(*index, chunks, left.chunks,
                         left.arrivals ? left.arrivals->arrived() : std::vector<ByteRange>{}, {},
                         seeds.chunks);
        if (index->subParams && plan.localBytes + plan.keptBytes > 0) {
            if (!chunks.empty()) {
                localPieces = localSubChunks(fetch.path, *index, chunks, stopping);
            }
            if (!seeds.paths.empty()) {
                std::vector<LocalSubChunk> more =
                    seedSubChunks(*index, chunks, seeds, *seedStore, stopping);
                localPieces.insert(localPieces.end(), more.begin(), more.end());
            }
        }
        workerDone = true;
        loop->wake();
    });
}

void PatchFetchTask::poll()
{
    if (!workerDone.load()) {
        return;
    }
    workerDone = false;
    if (worker.joinable()) {
        worker.join();
    }
    if (stage == Stage::Index) {
        // The local file's chunks, cut while the index was on its way; once that is read too.
        if (index) {
            scanRest();
        }
    } else if (stage == Stage::Scan) {
        scanned();
    } else if (stage == Stage::Fetch) {
        checkAssembled();
    }
}

void PatchFetchTask::scanned()
{
    if (stopping) {
        stopped();
        return;
    }
    if (!scanResult || !*scanResult) {
        fallBack();
        return;
    }
    // Nothing to keep: the whole download is as cheap and can be resumed.
    if (plan.localBytes + plan.keptBytes == 0) {
        fallBack();
        return;
    }
    // Of the chunks to fetch, the sub-chunks, where the local file has some of its own to offer.
    lacking.clear();
    for (std::size_t i = 0; i < plan.chunks.size(); ++i) {
        if (!plan.chunks[i].localOffset && !plan.chunks[i].inPlace) {
            lacking.push_back(i);
        }
    }
    if (index->subParams && !localPieces.empty() && !lacking.empty()) {
        fetchSubChunks();
        return;
    }
    startFetch();
}

void PatchFetchTask::fetchSubChunks()
{
    stage = Stage::SubChunks;
    const std::vector<IndexSpan> spans = subChunkSpans(*index);
    subSpans.clear();
    for (const std::size_t i : lacking) {
        const IndexSpan span = spans[i];
        if (!index->subChunks[i].empty()) {
            continue; // arrived with the head
        }
        // Neighbouring records in one request, where the gap costs less than another.
        if (!subSpans.empty() &&
            span.first - (subSpans.back().first + subSpans.back().length) < rangeRequestCost) {
            subSpans.back().length = span.first + span.length - subSpans.back().first;
        } else {
            subSpans.push_back(span);
        }
    }
    subBytes.assign(subSpans.size(), std::string());
    subArrived.assign(subSpans.size(), false);
    rangesLeft = subSpans.size();
    requests.assign(subSpans.size(), std::nullopt);
    for (std::size_t k = 0; k < subSpans.size(); ++k) {
        const IndexSpan span = subSpans[k];
        net::LoopRequest get;
        get.url = indexURL;
        get.limits = fetch.limits;
        get.limits.maxBody = span.length;
        get.headers = {"Range: bytes=" + std::to_string(span.first) + "-" +
                       std::to_string(span.first + span.length - 1)};
        get.head = [this, span](const net::HttpResponse& response) {
            const auto content = net::parseContentRange(response.header("Content-Range"));
            return response.status == 206 && content && content->first == span.first &&
                   content->last == span.first + span.length - 1 &&
                   (!content->total || !indexTotal || *content->total == *indexTotal);
        };
        get.body = [this, k](const net::HttpResponse&, std::string_view chunk) {
            subBytes[k].append(chunk);
            return subBytes[k].size() <= subSpans[k].length;
        };
        get.done = [this, k](const Result<net::HttpResponse>& response) {
            subChunksDone(k, response);
        };
        requests[k] = loop->add(std::move(get), place);
    }
    if (rangesLeft == 0) {
        planSubChunks();
    }
}

void PatchFetchTask::subChunksDone(std::size_t k, const Result<net::HttpResponse>& response)
{
    requests[k].reset();
    --rangesLeft;
    if (!response && response.error().kind == ErrorKind::Cancelled) {
        stopping = true;
    }
    subArrived[k] = response.ok() && subBytes[k].size() == subSpans[k].length;
    if (rangesLeft > 0) {
        return;
    }
    requests.clear();
    if (stopping) {
        stopped();
        return;
    }
    planSubChunks();
}

void PatchFetchTask::planSubChunks()
{
    // The records that came, read into the index by chunk; a chunk whose records did not come or
    // do not fit it is fetched whole.
    const std::vector<IndexSpan> spans = subChunkSpans(*index);
    std::size_t k2 = 0;
    for (const std::size_t i : lacking) {
        const IndexSpan span = spans[i];
        while (k2 < subSpans.size() && subSpans[k2].first + subSpans[k2].length <= span.first) {
            ++k2;
        }
        if (k2 < subSpans.size() && subArrived[k2] && subSpans[k2].first <= span.first) {
            (void)readSubChunks(*index, i,
                                std::string_view(subBytes[k2])
                                    .substr(span.first - subSpans[k2].first, span.length));
        }
    }
    subBytes.clear();
    subSpans.clear();
    subArrived.clear();
    plan = planDelta(*index, (*scanResult)->chunks, left.chunks,
                     left.arrivals ? left.arrivals->arrived() : std::vector<ByteRange>{},
                     localPieces, seeds.chunks);
    startFetch();
}

void PatchFetchTask::startFetch()
{
    mergeCheapGaps(plan);
    scanResult.reset();
    localPieces.clear();
    localPieces.shrink_to_fit();
    seeds.chunks.clear(); // the plan holds them; the assembly needs only the paths
    seeds.chunks.shrink_to_fit();
    left.chunks.clear();
    arrivals = left.arrivals
                   ? std::move(left.arrivals)
                   : std::optional<ArrivalMap>(std::in_place, index->fileSize, index->fileDigest);
    left.arrivals.reset();
    storeStep = storeStepFor(plan.fetchBytes);
    // The ranges would cost more than the whole file.
    if (fetchCost(plan) >= index->fileSize || !prepareTarget(fetch.path, formerPermissions).ok() ||
        !openStaging()) {
        fallBack();
        return;
    }
    stage = Stage::Fetch;
    progress.answered = true;
    progress.done = 0;
    progress.total = plan.fetchBytes;
    {
        std::lock_guard lock(arrivalMutex);
        ranges.assign(plan.fetches.size(), RangeState::Running);
    }
    workerDone = false;
    worker = std::jthread([this] {
        AssemblyFiles files{pathFromUtf8(fetch.path), stagingPath, pathToUtf8(stagingPath)};
        for (const std::string& seed : seeds.paths) {
            files.seeds.push_back(pathFromUtf8(seed));
        }
        assembled = assemblePatch(
            assemblySources(plan, assemblySpan), files,
            [this](std::size_t range) { return awaitRange(range); }, stopping);
        workerDone = true;
        loop->wake();
    });
    startRanges();
}

// On the worker.
bool PatchFetchTask::awaitRange(std::size_t range)
{
    std::unique_lock lock(arrivalMutex);
    arrival.wait(lock, [&] { return ranges[range] == RangeState::Arrived || stopping; });
    return ranges[range] == RangeState::Arrived;
}

void PatchFetchTask::startRanges()
{
    rangesLeft = plan.fetches.size();
    requests.assign(plan.fetches.size(), std::nullopt);
    written.assign(plan.fetches.size(), 0);
    const auto refuse = [this](std::size_t r) {
        std::lock_guard lock(arrivalMutex);
        ranges[r] = RangeState::Refused;
    };
    for (std::size_t r = 0; r < plan.fetches.size(); ++r) {
        const ByteRange range = plan.fetches[r];
        net::LoopRequest get;
        get.url = fetch.url;
        get.limits = fetch.limits;
        get.limits.maxBody = range.length;
        get.headers = {"Range: bytes=" + std::to_string(range.first) + "-" +
                       std::to_string(range.first + range.length - 1)};
        // Only the range asked for, of a file of the new size (a "*" total aside); anything else,
        // such as a 200 from a server without ranges, hands over to the whole file.
        get.head = [this, r, range, refuse](const net::HttpResponse& response) {
            const auto content = net::parseContentRange(response.header("Content-Range"));
            const bool asked = response.status == 206 && content && content->first == range.first &&
                               content->last == range.first + range.length - 1 &&
                               (!content->total || *content->total == index->fileSize);
            if (!asked) {
                refuse(r);
            }
            return asked;
        };
        get.body = [this, r, range, refuse](const net::HttpResponse&, std::string_view chunk) {
            if (written[r] + chunk.size() > range.length ||
                !platform::seekFile(staging, range.first + written[r]) ||
                std::fwrite(chunk.data(), 1, chunk.size(), staging) != chunk.size()) {
                refuse(r);
                return false;
            }
            // The blocks this chunk of the body completes: from the one where it began.
            const std::uint64_t block = arrivals->blockSize();
            const std::uint64_t from =
                std::max(range.first, (range.first + written[r]) / block * block);
            written[r] += chunk.size();
            arrivals->markArrived(from, range.first + written[r] - from);
            progress.done += chunk.size();
            unstored += chunk.size();
            if (unstored >= storeStep) {
                storeArrivals();
            }
            return true;
        };
        get.done = [this, r](const Result<net::HttpResponse>& response) { rangeDone(r, response); };
        requests[r] = loop->add(std::move(get), place);
    }
    if (rangesLeft == 0) {
        checkAssembled();
    }
}

void PatchFetchTask::rangeDone(std::size_t r, const Result<net::HttpResponse>& response)
{
    // A range this task cancelled itself has no request left: the call that cancelled concludes.
    const bool cancelledHere = !requests[r];
    requests[r].reset();
    --rangesLeft;
    storeArrivals();
    if (cancelledHere) {
        return;
    }
    RangeState state = RangeState::Arrived;
    {
        std::lock_guard lock(arrivalMutex);
        if (!response && response.error().kind == ErrorKind::Cancelled) {
            state = RangeState::Stopped; // cancelled from outside: cancel()
            stopping = true;
        } else if (!response &&
                   (response.error().kind == ErrorKind::Network ||
                    response.error().kind == ErrorKind::Stalled) &&
                   ranges[r] != RangeState::Refused) {
            // Cut as a whole download may be: the other ranges go on, what arrived stays for the
            // next pass, and the pass ends with the error as it would for the whole file.
            state = RangeState::Cut;
            if (firstCut.ok()) {
                firstCut = Error{"indirme hatası: " + response.error().text, response.error().kind};
            }
        } else if (!response || written[r] != plan.fetches[r].length) {
            state = ranges[r] == RangeState::Refused ? RangeState::Refused : RangeState::Failed;
        }
        ranges[r] = state;
    }
    if (state == RangeState::Arrived) {
        arrival.notify_all();
    }
    rangesOutcome = std::max(rangesOutcome, state);
    // A range that hands over to the whole file, or a stop: the other ranges are of no use.
    if (rangesOutcome >= RangeState::Refused && rangesLeft > 0) {
        cancelRanges();
    }
    if (rangesLeft > 0) {
        return;
    }
    switch (rangesOutcome) {
    case RangeState::Stopped:
        stopped();
        break;
    case RangeState::Refused:
    case RangeState::Failed:
        fallBack();
        break;
    case RangeState::Cut:
        stopWorker();
        finish(firstCut.error());
        break;
    case RangeState::Running:
    case RangeState::Arrived:
        checkAssembled();
        break;
    }
}

void PatchFetchTask::cancelRanges()
{
    for (auto& request : requests) {
        if (const auto id = std::exchange(request, std::nullopt)) {
            loop->cancel(*id);
        }
    }
}

void PatchFetchTask::checkAssembled()
{
    // Both the ranges and the assembly must be done.
    if (rangesLeft != 0 || worker.joinable() || stage != Stage::Fetch) {
        return;
    }
    const bool closed = std::fclose(staging) == 0;
    staging = nullptr;
    // The arrival map behind the new file goes before the install.
    std::error_code error;
    platform::resizeFile(stagingPath, index->fileSize, error);
    if (!closed || error || !assembled || !*assembled ||
        !checkDigest(assembled->value(), index->fileSize, fetch.sha256).ok()) {
        fallBack();
        return;
    }
    // The flush to disk is the StagedFile's, off the loop's thread.
    StagedFile file(stagingPath, {}, fetch.path, formerPermissions, StagedFile::OnDisk::NotYet);
    stagingPath.clear();
    finish(std::move(file));
}

void PatchFetchTask::fallBack()
{
    stopWorker();
    closeStaging();
    if (!stagingPath.empty()) {
        discardPatch(stagingNamesFor(fetch.path));
        stagingPath.clear();
    }
    stage = Stage::Done;
    needWholeFile();
}

void PatchFetchTask::stopped()
{
    stopWorker();
    finish(Error{"indirme hatası: stopped", ErrorKind::Cancelled});
}

void PatchFetchTask::finish(Result<StagedFile> result)
{
    // What a cut patch wrote stays for the next one.
    closeStaging();
    stagingPath.clear();
    stage = Stage::Done;
    if (result) {
        succeed(std::move(result).value());
    } else {
        fail(result.error());
    }
}

void PatchFetchTask::cancel()
{
    if (state() != State::Running) {
        return;
    }
    {
        std::lock_guard lock(arrivalMutex);
        stopping = true;
    }
    arrival.notify_all();
    const auto running = requests;
    bool cancelled = false;
    for (const auto& id : running) {
        if (id) {
            loop->cancel(*id);
            cancelled = true;
        }
    }
    // A cancelled request settles the task; work off the loop's thread is stopped and waited for.
    if (!cancelled && state() == State::Running) {
        stopped();
    }
}

void PatchFetchTask::stopWorker()
{
    bool wasStopping = false;
    {
        // Under the lock, so that an assembly about to wait for a range sees it.
        std::lock_guard lock(arrivalMutex);
        wasStopping = stopping.exchange(true);
    }
    arrival.notify_all();
    if (worker.joinable()) {
        worker.join();
    }
    stopping = wasStopping;
    workerDone = false;
}

bool PatchFetchTask::openStaging()
{
    stagingPath = stagingNamesFor(fetch.path).patch;
    const std::uint64_t size = index->fileSize + ArrivalMap::storedSize(index->fileSize);
    std::error_code error;
    if (plan.keptBytes > 0) {
        // The scan found it a regular file of the new file's size, with its map behind or not.
        platform::resizeFile(stagingPath, size, error);
        staging = error ? nullptr : openFile(stagingPath, "r+b");
    } else if (freeStagingName(stagingPath)) {
        // "x": never an existing file, and never through a link.
        staging = openFile(stagingPath, "wbx");
        if (staging != nullptr && std::fclose(staging) == 0) {
            platform::resizeFile(stagingPath, size, error);
            staging = error ? nullptr : openFile(stagingPath, "r+b");
        } else {
            staging = nullptr;
        }
    }
    if (staging == nullptr) {
        return false;
    }
    std::setvbuf(staging, nullptr, _IONBF, 0);
    // The whole map once, so that it reads from the first stored change on.
    const std::string map = arrivals->bytes();
    if (!platform::seekFile(staging, index->fileSize) ||
        std::fwrite(map.data(), 1, map.size(), staging) != map.size()) {
        closeStaging();
        return false;
    }
    arrivals->clean();
    return true;
}

void PatchFetchTask::storeArrivals()
{
    unstored = 0;
    const auto from = arrivals ? arrivals->dirtyFrom() : std::nullopt;
    if (!from || staging == nullptr) {
        return;
    }
    // Behind the bytes it vouches for, which are written already. A map that cannot be stored
    // only costs a later patch those bytes again.
    const std::string map = arrivals->bytes();
    if (platform::seekFile(staging, index->fileSize + *from) &&
        std::fwrite(map.data() + *from, 1, map.size() - *from, staging) == map.size() - *from) {
        arrivals->clean();
    }
}

void PatchFetchTask::closeStaging()
{
    if (staging != nullptr) {
        std::fclose(staging);
        staging = nullptr;
    }
}

} // namespace vorn
