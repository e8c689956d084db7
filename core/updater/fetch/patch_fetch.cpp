#include "core/updater/fetch/patch_fetch.h"

#include "core/common/file_io.h"
#include "core/common/text.h"
#include "core/net/content_range.h"
#include "core/platform/file_ops.h"
#include "core/updater/hashing/file_digest.h"
#include "core/updater/install/install.h"
#include "core/updater/list/file_list.h"
#include "core/updater/staging/staging.h"

#include <algorithm>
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
    requests.assign(1, loop->add(std::move(get), place));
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
    if (!workerDone.load()) {
        return;
    }
    workerDone = false;
    if (worker.joinable()) {
        worker.join();
    }
    if (stage == Stage::Scan) {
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
        ranges.assign(plan.fetches.size(), RangeState::Running);
    }
    workerDone = false;
    worker = std::jthread([this] {
        const AssemblyFiles files{pathFromUtf8(fetch.path), stagingPath, pathToUtf8(stagingPath)};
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
            written[r] += chunk.size();
            progress.done += chunk.size();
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
    if (!closed || !assembled || !*assembled ||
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

} // namespace vorn
