#include "core/updater/patch_fetch.h"

#include "core/common/file_io.h"
#include "core/common/text.h"
#include "core/net/content_range.h"
#include "core/platform/file_ops.h"
#include "core/updater/file_digest.h"
#include "core/updater/staged_write.h"
#include "core/updater/staging.h"

#include <array>
#include <cstdio>
#include <memory>
#include <utility>

namespace vorn {
namespace {

namespace fs = std::filesystem;

// Copies the chunks the local file has into the staging file, in the order of the new file.
Status copyLocalChunks(const std::string& from, const fs::path& to, const DeltaPlan& plan,
                       const std::atomic<bool>& stop)
{
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> source(openFile(from, "rb"), std::fclose);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> target(openFile(to, "r+b"), std::fclose);
    if (!source || !target) {
        return Error{"open", ErrorKind::Disk};
    }
    std::string buffer;
    for (const ChunkSource& chunk : plan.chunks) {
        if (!chunk.localOffset) {
            continue;
        }
        if (stop.load(std::memory_order_relaxed)) {
            return Error{"stopped", ErrorKind::Cancelled};
        }
        buffer.resize(chunk.length);
        if (!platform::seekFile(source.get(), *chunk.localOffset) ||
            std::fread(buffer.data(), 1, buffer.size(), source.get()) != buffer.size() ||
            !platform::seekFile(target.get(), chunk.offset) ||
            std::fwrite(buffer.data(), 1, buffer.size(), target.get()) != buffer.size()) {
            return Error{"copy", ErrorKind::Disk};
        }
    }
    if (std::fflush(target.get()) != 0) {
        return Error{"flush", ErrorKind::Disk};
    }
    return {};
}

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
        scanResult = indexFile(fetch.path, index->params, &stopping);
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
    } else if (stage == Stage::Verify) {
        verified();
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
    workerDone = false;
    worker = std::jthread([this] {
        copyResult = copyLocalChunks(fetch.path, stagingPath, plan, stopping);
        workerDone = true;
        loop->wake();
    });
    startRanges();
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
    // Both the ranges and the local copy must be done.
    if (rangesLeft != 0 || worker.joinable() || stage != Stage::Fetch) {
        return;
    }
    if (!copyResult.ok()) {
        fallBack();
        return;
    }
    if (std::fclose(staging) != 0) {
        staging = nullptr;
        fallBack();
        return;
    }
    staging = nullptr;
    stage = Stage::Verify;
    workerDone = false;
    worker = std::jthread([this] {
        digest = computeFileHash(pathToUtf8(stagingPath), &stopping);
        workerDone = true;
        loop->wake();
    });
}

void PatchFetchTask::verified()
{
    if (stopping) {
        finish(Error{"indirme hatası: stopped", ErrorKind::Cancelled});
        return;
    }
    if (!checkDigest(digest, index->fileSize, fetch.sha256).ok()) {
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
    stopping = true;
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
    const bool wasStopping = stopping.exchange(true);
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
