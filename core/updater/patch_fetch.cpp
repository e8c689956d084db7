#include "core/updater/patch_fetch.h"

#include "core/common/file_io.h"
#include "core/common/text.h"
#include "core/net/content_range.h"
#include "core/platform/file_ops.h"
#include "core/updater/file_digest.h"
#include "core/updater/hashing_writer.h"
#include "core/updater/staged_write.h"
#include "core/updater/staging.h"

#include <array>
#include <cstdio>
#include <memory>
#include <utility>

namespace vorn {
namespace {

namespace fs = std::filesystem;

// The assembly reads neighbouring chunks of one kind in spans of up to this size.
constexpr std::uint64_t assemblySpan = std::uint64_t{1024} * 1024;

// Which chunks of `index` a cut patch left in their places in `file`: none unless it is a regular
// file (a link is not followed) of the new file's size.
std::vector<bool> chunksInPlace(const fs::path& file, const ChunkIndex& index,
                                const std::atomic<bool>& stop)
{
    std::error_code error;
    if (!fs::is_regular_file(platform::symlinkStatus(file, error))) {
        return {};
    }
    const std::uintmax_t size = platform::fileSize(file, error);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(openFile(file, "rb"), std::fclose);
    if (error || size != index.fileSize || !in) {
        return {};
    }
    std::vector<bool> found(index.chunks.size(), false);
    std::string buffer;
    std::array<unsigned char, 32> digest{};
    for (std::size_t i = 0; i < index.chunks.size(); ++i) {
        buffer.resize(index.chunks[i].length);
        if (stop.load(std::memory_order_relaxed) ||
            std::fread(buffer.data(), 1, buffer.size(), in.get()) != buffer.size()) {
            break;
        }
        found[i] = sha256Of(buffer, digest) && digest == index.chunks[i].digest;
    }
    return found;
}

} // namespace

PatchFetchTask::PatchFetchTask(ListedFetch fetch, std::string indexURL)
    : fetch(std::move(fetch))
    , indexURL(std::move(indexURL))
{
    progress.patch = true;
}

PatchFetchTask::~PatchFetchTask()
{
    finished = nullptr;
    cancel();
    stopWorker();
    closeStaging();
}

void PatchFetchTask::start(net::TransferLoop& onLoop, std::function<void()> whenFinished,
                           bool isUrgent)
{
    loop = &onLoop;
    finished = std::move(whenFinished);
    urgent = isUrgent;
    net::LoopRequest get;
    get.url = indexURL;
    get.limits = fetch.limits;
    get.limits.maxBody = maxChunkIndexSize;
    get.head = [](const net::HttpResponse& response) { return response.status == 200; };
    get.body = [this](const net::HttpResponse&, std::string_view chunk) {
        indexBytes.append(chunk);
        return true;
    };
    get.done = [this](const Result<net::HttpResponse>& response) { indexArrived(response); };
    requests.assign(1, loop->add(std::move(get), urgent));
}

void PatchFetchTask::indexArrived(const Result<net::HttpResponse>& response)
{
    requests.clear();
    if (!response) {
        if (response.error().kind == ErrorKind::Cancelled) {
            finish(Error{"indirme hatası: " + response.error().text, ErrorKind::Cancelled});
        } else {
            fallBack();
        }
        return;
    }
    auto read = readChunkIndex(indexBytes);
    if (!read || hexDigits(read->fileDigest) != asciiLower(fetch.sha256) || read->fileSize == 0) {
        fallBack();
        return;
    }
    index = std::move(read).value();
    indexBytes.clear();
    indexBytes.shrink_to_fit();
    stage = Stage::Scan;
    workerDone = false;
    worker = std::jthread([this] {
        // The pass hashed the local file already to find it differs.
        scanResult = indexFile(fetch.path, index->params, &stopping, WholeFileDigest::Skip);
        if (*scanResult) {
            inPlace = chunksInPlace(stagingNamesFor(fetch.path).patch, *index, stopping);
        }
        workerDone = true;
        loop->wake();
    });
}

void PatchFetchTask::poll()
{
    if (whole || !workerDone.load()) {
        return;
    }
    workerDone = false;
    if (worker.joinable()) {
        worker.join();
    }
    if (stage == Stage::Scan) {
        scanned();
    } else if (stage == Stage::Fetch) {
        maybeVerify();
    }
}

void PatchFetchTask::scanned()
{
    if (stopping) {
        finish(Error{"indirme hatası: stopped", ErrorKind::Cancelled});
        return;
    }
    if (!scanResult || !*scanResult) {
        fallBack();
        return;
    }
    plan = planDelta(*index, (*scanResult)->chunks, inPlace);
    scanResult.reset();
    inPlace.clear();
    // Nothing to keep: the whole download is as cheap and can be resumed.
    if (plan.localBytes + plan.keptBytes == 0 ||
        !prepareTarget(fetch.path, formerPermissions).ok() || !openStaging()) {
        fallBack();
        return;
    }
    stage = Stage::Fetch;
    progress.answered = true;
    progress.done = 0;
    progress.total = plan.fetchBytes;
    {
        std::lock_guard lock(arrivalMutex);
        rangeArrived.assign(plan.fetches.size(), false);
    }
    workerDone = false;
    worker = std::jthread([this] {
        assembled = assemble();
        workerDone = true;
        loop->wake();
    });
    startRanges();
}

// On the worker: puts the new file together in its staging file in order, the local chunks read
// from the local file and the fetched ranges (once they have arrived) and kept chunks read back,
// all written through a hashing writer, which hashes on its helper thread while this one reads
// and writes, and hands what it wrote to the disk as it goes. The digest it gives is the new
// file's, so no second reading is needed to verify it. Neighbouring chunks of one kind are read
// together (unchanged stretches of a pack are runs of chunks).
Result<std::string> PatchFetchTask::assemble()
{
    using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
    const File source(openFile(fetch.path, "rb"), std::fclose);
    const File arrived(openFile(stagingPath, "rb"), std::fclose);
    const File target(openFile(stagingPath, "r+b"), std::fclose);
    if (!source || !arrived || !target) {
        return Error{"open", ErrorKind::Disk};
    }
    for (std::FILE* file : {source.get(), arrived.get(), target.get()}) {
        std::setvbuf(file, nullptr, _IONBF, 0);
    }
    HashingWriter writer(target.get(), pathToUtf8(stagingPath));
    std::string buffer;
    buffer.reserve(assemblySpan);
    // The span of the new file gathered so far: from the local file at `from`, or (not local)
    // already in the staging file at `at`.
    bool local = false;
    std::uint64_t from = 0;
    std::uint64_t at = 0;
    std::uint64_t length = 0;
    const auto flushSpan = [&]() -> Status {
        if (length == 0) {
            return {};
        }
        buffer.resize(length);
        std::FILE* in = local ? source.get() : arrived.get();
        if (!platform::seekFile(in, local ? from : at) ||
            std::fread(buffer.data(), 1, buffer.size(), in) != buffer.size()) {
            return Error{"read", ErrorKind::Disk};
        }
        if (!writer.append(buffer)) {
            return Error{writer.writeError(), ErrorKind::Disk};
        }
        at += length;
        length = 0;
        return {};
    };
    std::size_t range = 0;
    for (const ChunkSource& chunk : plan.chunks) {
        if (stopping.load(std::memory_order_relaxed)) {
            return Error{"stopped", ErrorKind::Cancelled};
        }
        const bool chunkLocal = chunk.localOffset.has_value();
        const bool joins = length > 0 && chunkLocal == local &&
                           (!local || *chunk.localOffset == from + length) &&
                           length + chunk.length <= assemblySpan;
        if (!joins) {
            if (auto status = flushSpan(); !status.ok()) {
                return status.error();
            }
            local = chunkLocal;
            from = chunk.localOffset.value_or(0);
            at = chunk.offset;
        }
        length += chunk.length;
        if (!chunkLocal && !chunk.inPlace) {
            while (range < plan.fetches.size() &&
                   plan.fetches[range].first + plan.fetches[range].length <= chunk.offset) {
                ++range;
            }
            if (range == plan.fetches.size()) {
                return Error{"no range holds a chunk", ErrorKind::Other};
            }
            std::unique_lock lock(arrivalMutex);
            arrival.wait(lock, [&] { return rangeArrived[range] || stopping; });
            if (!rangeArrived[range]) {
                return Error{"stopped", ErrorKind::Cancelled};
            }
        }
    }
    if (auto status = flushSpan(); !status.ok()) {
        return status.error();
    }
    auto digest = writer.finish();
    if (!digest) {
        return Error{digest.error().text, ErrorKind::Disk};
    }
    if (std::fflush(target.get()) != 0) {
        return Error{"flush", ErrorKind::Disk};
    }
    return digest;
}

void PatchFetchTask::startRanges()
{
    rangesLeft = plan.fetches.size();
    requests.assign(plan.fetches.size(), std::nullopt);
    written.assign(plan.fetches.size(), 0);
    for (std::size_t r = 0; r < plan.fetches.size(); ++r) {
        const ByteRange range = plan.fetches[r];
        net::LoopRequest get;
        get.url = fetch.url;
        get.limits = fetch.limits;
        get.limits.maxBody = range.length;
        get.headers = {"Range: bytes=" + std::to_string(range.first) + "-" +
                       std::to_string(range.first + range.length - 1)};
        // Only the range asked for, of a file of the new size (a "*" total aside); anything else,
        // such as a 200 from a server without ranges, falls back.
        get.head = [this, range](const net::HttpResponse& response) {
            const auto content = net::parseContentRange(response.header("Content-Range"));
            const bool asked = response.status == 206 && content && content->first == range.first &&
                               content->last == range.first + range.length - 1 &&
                               (!content->total || *content->total == index->fileSize);
            rangeRefused = rangeRefused || !asked;
            return asked;
        };
        get.body = [this, r, range](const net::HttpResponse&, std::string_view chunk) {
            if (written[r] + chunk.size() > range.length ||
                !platform::seekFile(staging, range.first + written[r]) ||
                std::fwrite(chunk.data(), 1, chunk.size(), staging) != chunk.size()) {
                rangeRefused = true;
                return false;
            }
            written[r] += chunk.size();
            progress.done += chunk.size();
            return true;
        };
        get.done = [this, r](const Result<net::HttpResponse>& response) { rangeDone(r, response); };
        requests[r] = loop->add(std::move(get), urgent);
    }
    if (rangesLeft == 0) {
        maybeVerify();
    }
}

void PatchFetchTask::rangeDone(std::size_t r, const Result<net::HttpResponse>& response)
{
    requests[r].reset();
    --rangesLeft;
    // Cancelled below by this task: the call that cancelled concludes.
    if (cancellingRanges) {
        return;
    }
    if (!response && response.error().kind == ErrorKind::Cancelled) {
        stopping = true; // stopped from outside: cancel()
    } else if (!response && response.error().kind == ErrorKind::Network && !rangeRefused) {
        // Cut as a whole download may be: the other ranges go on, what arrived stays for the
        // next pass, and the pass ends with the error as it would for the whole file.
        if (!cut) {
            cut = Error{"indirme hatası: " + response.error().text, ErrorKind::Network};
        }
    } else if (!response || written[r] != plan.fetches[r].length) {
        rangeFailed = true;
    } else {
        {
            std::lock_guard lock(arrivalMutex);
            rangeArrived[r] = true;
        }
        arrival.notify_all();
    }
    if ((rangeFailed || stopping) && rangesLeft > 0) {
        // A range failed, or all are being stopped: the others are of no use.
        cancellingRanges = true;
        const auto running = requests;
        for (const auto& id : running) {
            if (id) {
                loop->cancel(*id);
            }
        }
        cancellingRanges = false;
    }
    if (rangesLeft > 0) {
        return;
    }
    if (stopping) {
        stopWorker();
        finish(Error{"indirme hatası: stopped", ErrorKind::Cancelled});
    } else if (rangeFailed) {
        fallBack();
    } else if (cut) {
        stopWorker();
        finish(std::move(*cut));
    } else {
        maybeVerify();
    }
}

void PatchFetchTask::maybeVerify()
{
    // Both the ranges and the assembly must be done.
    if (rangesLeft != 0 || worker.joinable() || stage != Stage::Fetch) {
        return;
    }
    const bool closed = std::fclose(staging) == 0;
    staging = nullptr;
    if (!closed || !assembled || !*assembled) {
        fallBack();
        return;
    }
    verified();
}

void PatchFetchTask::verified()
{
    if (!checkDigest(assembled->value(), index->fileSize, fetch.sha256).ok()) {
        fallBack();
        return;
    }
    // The flush to disk is the caller's (StagedFile), off the loop's thread.
    StagedFile file(stagingPath, {}, fetch.path, formerPermissions, false);
    stagingPath.clear();
    finish(std::move(file));
}

void PatchFetchTask::fallBack()
{
    stopWorker();
    removeStaging();
    stage = Stage::Done;
    whole = std::make_unique<ListedFetchTask>(fetch, std::nullopt);
    whole->start(*loop, finished, true);
}

void PatchFetchTask::finish(Result<StagedFile> result)
{
    // What a cut patch wrote stays for the next one.
    closeStaging();
    stagingPath.clear();
    stage = Stage::Done;
    outcome.emplace(std::move(result));
    if (finished) {
        finished();
    }
}

void PatchFetchTask::cancel()
{
    if (whole) {
        whole->cancel();
        return;
    }
    if (loop == nullptr || outcome || stage == Stage::Done) {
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
    if (!cancelled && !outcome) {
        stopWorker();
        finish(Error{"indirme hatası: stopped", ErrorKind::Cancelled});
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
    if (plan.keptBytes > 0) {
        // The scan found it a regular file of the right size.
        staging = openFile(stagingPath, "r+b");
    } else if (freeStagingName(stagingPath)) {
        // "x": never an existing file, and never through a link.
        staging = openFile(stagingPath, "wbx");
        std::error_code error;
        if (staging != nullptr && std::fclose(staging) == 0) {
            platform::resizeFile(stagingPath, index->fileSize, error);
            staging = error ? nullptr : openFile(stagingPath, "r+b");
        } else {
            staging = nullptr;
        }
    }
    if (staging == nullptr) {
        return false;
    }
    std::setvbuf(staging, nullptr, _IONBF, 0);
    return true;
}

void PatchFetchTask::closeStaging()
{
    if (staging != nullptr) {
        std::fclose(staging);
        staging = nullptr;
    }
}

void PatchFetchTask::removeStaging()
{
    closeStaging();
    if (!stagingPath.empty()) {
        discardPatch(stagingNamesFor(fetch.path));
        stagingPath.clear();
    }
}

bool PatchFetchTask::done() const
{
    return whole ? whole->done() : outcome.has_value();
}

std::optional<ErrorKind> PatchFetchTask::failure() const
{
    if (whole) {
        return whole->failure();
    }
    return outcome && !outcome->ok() ? std::optional(outcome->error().kind) : std::nullopt;
}

const TransferCounters& PatchFetchTask::counters() const
{
    return whole ? whole->counters() : progress;
}

StagedFile* PatchFetchTask::staged()
{
    if (whole) {
        return whole->staged();
    }
    return outcome && outcome->ok() ? &outcome->value() : nullptr;
}

Result<StagedFile> PatchFetchTask::take()
{
    if (whole) {
        return whole->take();
    }
    Result<StagedFile> result = std::move(*outcome);
    outcome.reset();
    return result;
}

} // namespace vorn
