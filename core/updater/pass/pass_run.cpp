#include "core/updater/pass/pass_run.h"

#include "core/common/file_io.h"
#include "core/common/log.h"
#include "core/net/transfer_loop.h"
#include "core/updater/fetch/listed_fetch.h"
#include "core/updater/fetch/patch_fetch.h"
#include "core/updater/fetch/segmented_fetch.h"
#include "core/updater/fetch/server_load.h"
#include "core/updater/fetch/wrong_servers.h"
#include "core/updater/hashing/file_digest.h"
#include "core/updater/hashing/hash_pool.h"
#include "core/updater/hashing/hashing_writer.h"
#include "core/updater/install/flush_queue.h"
#include "core/updater/install/running_program.h"
#include "core/updater/install/small_file_writers.h"
#include "core/updater/install/writeback_queue.h"
#include "core/updater/list/file_list.h"
#include "core/updater/pass/pass_indexes.h"
#include "core/updater/pass/pass_room.h"
#include "core/updater/pass/space_check.h"
#include "core/updater/plan/entry_plan.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

namespace vorn {
namespace {

using namespace std::chrono_literals;

// How far past the entry at hand files are hashed and fetched.
constexpr std::size_t aheadEntries = 512;
// Requests queued or running at once; the loop decides how many of them run per server.
constexpr std::size_t transfersAhead = 2 * net::maxStreamsPerConnection;
// Counts of the file in transfer are passed on about twenty times a second.
constexpr auto progressInterval = 50ms;
// How long the pass waits at most without a reason to look again; a stop wakes it at once.
constexpr auto idleWait = 1000ms;
// The pool tells of digests that need nothing done in batches; one that came while a thread went
// on to a long file is found after this at the latest.
constexpr auto digestWait = 5ms;
// How long a pass whose files are all in place waits at most for the chunk indexes it keeps.
constexpr auto indexWait = 5000ms;

// One listed entry as the executor carries it out. The small members go last, side by side: a
// list of 100,000 entries holds one of each.
struct EntryRun {
    PlannedEntry place;
    // Settled once its digest is known, and dropped once the entry is done: a long list holds
    // plans only for the entries at hand and ahead.
    std::unique_ptr<EntryPlan> plan;
    std::unique_ptr<FetchTask> task;       // while its file is fetched and until it is installed
    std::unique_ptr<ChunkIndex> index;     // of the listed file, once its patch has read it
    std::uint64_t keptBytes = 0;           // of the part its fetch resumed
    std::optional<std::size_t> loaded;     // the server ServerLoad gave its fetch, until it ends
    Leftovers leftovers = Leftovers::None; // what the staging clean-up found for it
    bool largeAhead = false;               // its fetch started ahead and counts in largeAhead
    bool segmented = false;                // a fetch from several servers at once was tried
    bool patched = false;                  // a patch was tried, which asked for the index
};

std::vector<EntryRun> entryRuns(std::vector<PlannedEntry> layout, std::vector<Leftovers> leftovers)
{
    std::vector<EntryRun> entries(layout.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].place = std::move(layout[i]);
        entries[i].leftovers = leftovers[i];
    }
    return entries;
}

// The paths of the entries that may be looked at ahead, borrowed from the entries, which outlive
// the pool.
std::vector<const std::string*> aheadPaths(const std::vector<EntryRun>& entries)
{
    std::vector<const std::string*> paths;
    paths.reserve(entries.size());
    for (const EntryRun& entry : entries) {
        paths.push_back(entry.place.turn == PlannedEntry::Turn::Ahead && entry.place.path
                            ? &*entry.place.path
                            : nullptr);
    }
    return paths;
}

void discard(const StagingNames& names, Discard what)
{
    if (what == Discard::PartAndRecord || what == Discard::All) {
        discardStaging(names);
    }
    if (what == Discard::Patch || what == Discard::All) {
        discardPatch(names);
    }
}

class PassRun final {
public:
    PassRun(const std::vector<FileEntry>& files, std::vector<EntryRun> entries,
            const PassObserver& observer, net::TransferLoop& transfers, const PassOptions& options,
            const DigestCacheUse& digestUse, GameFolder folder)
        : files(files)
        , observer(observer)
        , limits(options.transferLimits)
        , servers(options.servers)
        , stop(options.stop)
        , programFilesSource(options.programFiles)
        , flushBatch(options.flushBatch)
        , entries(std::move(entries))
        , loop(transfers)
        , digests(
              this->entries.size(),
              [this](std::size_t i) {
                  const auto& path = this->entries[i].place.path;
                  return path ? &*path : nullptr;
              },
              [this](std::size_t i) { return this->files[i].SHA256; }, digestUse)
        , pool(
              pathsToHash(), aheadEntries, [this] { loop.wake(); },
              [this](std::size_t i, const std::string& digest) {
                  return digest != this->files[i].SHA256;
              },
              [this](std::size_t i, const LocalDigest& found) { digests.looked(i, found); })
        , flushes([this] { loop.wake(); })
        , smallFiles([this] { loop.wake(); }, options.smallBodyBudget)
        , writeback(options.startWriteback)
        , room(folder, options.freeSpace)
        , gameFolder(folder)
        , wakeOnStop(this->stop, [this] {
            stopping = true;
            loop.wake();
        })
    {
    }

    // The tasks go before the loop: a patch's work off the loop's thread wakes the loop until the
    // patch has waited for it. The flushes end before them: a received file that was not installed
    // is removed with its task, which Windows refuses while a flush holds the file open.
    ~PassRun()
    {
        flushes.stop();
        for (EntryRun& entry : entries) {
            entry.task.reset();
        }
    }
    PassRun(const PassRun&) = delete;
    PassRun& operator=(const PassRun&) = delete;

    Status run()
    {
        for (std::size_t i = 0; i < files.size(); ++i) {
            position = i;
            pool.moveTo(i);
            emitValue(i);
            if (auto status = atEntry(i); !status.ok()) {
                return status;
            }
            entries[i].plan.reset();
        }
        emitValue(files.size());
        return {};
    }

    // What the pass leaves once its entries are done: unless a stop ended it, the files it
    // installed or read are put on disk, and then the digest cache is written.
    Status finish(Status status)
    {
        if (!status.ok() && status.error().kind == ErrorKind::Cancelled) {
            return status;
        }
        if (gameFolder == GameFolder::Writable) {
            // The indexes of the files that came whole are small and on their way. They only save
            // later patches bytes, so a pass that failed, or whose index server is slow, keeps
            // those that came within indexWait and ends.
            const auto until = std::chrono::steady_clock::now() + indexWait;
            while (status.ok() && indexes.fetching() && !stopping) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    until - std::chrono::steady_clock::now());
                if (left.count() <= 0) {
                    break;
                }
                loop.run(std::min(left, idleWait));
            }
            if (!stopping) {
                indexes.finish();
            }
        }
        writeback.finish();
        if (const auto unflushed = digests.unflushed(); !unflushed.empty() && flushBatch) {
            auto flushed = flushBatch(".", unflushed);
            if (!flushed) {
                if (status.ok()) {
                    return Error{"yazma hatası: " + flushed.error().text, ErrorKind::Disk};
                }
                logLine("digest cache not written: " + flushed.error().text);
                return status;
            }
            digests.forget(*flushed);
        }
        if (auto written = digests.write(digestCacheFileName, status.ok()); !written.ok()) {
            logLine("digest cache not written: " + written.error().text);
        }
        return status;
    }

private:
    Status atEntry(std::size_t i)
    {
        if (!entries[i].place.path) {
            return {};
        }
        emit(PassEvent::Kind::Checking, i);
        if (!entries[i].plan) {
            const auto digest = awaitDigest(i);
            if (!digest) {
                return stopped();
            }
            settle(i, *digest);
        }
        if (entries[i].plan->operation == Operation::Keep) {
            emit(PassEvent::Kind::Current, i);
            return {};
        }
        if (auto fits = awaitRoom(i); !fits.ok()) {
            return fits;
        }
        emit(PassEvent::Kind::Downloading, i);
        auto received = awaitFile(i);
        if (!received) {
            return stopped();
        }
        return install(i, std::move(*received));
    }

    // The paths the pool hashes: those of the entries ahead that the digest cache does not vouch
    // for.
    std::vector<const std::string*> pathsToHash()
    {
        std::vector<const std::string*> paths = aheadPaths(entries);
        digests.vouchAhead(paths);
        for (std::size_t i = 0; i < paths.size(); ++i) {
            if (paths[i] != nullptr && digests.vouched(i)) {
                paths[i] = nullptr;
            }
        }
        return paths;
    }

    // The local file's digest at the entry's turn: vouched for ahead, from the pool for an entry
    // hashed ahead, else found here. None when a stop came first.
    std::optional<LocalDigest> awaitDigest(std::size_t i)
    {
        if (digests.vouched(i)) {
            return digests.local(i);
        }
        if (entries[i].place.turn == PlannedEntry::Turn::Ahead && pool.running()) {
            if (!waitUntil([&] { return pool.known(i); }, [] {}, digestWait)) {
                return std::nullopt;
            }
            return digests.local(i).value_or(LocalDigest{});
        }
        // Without hashing threads, the count of the room may have read a file ahead already.
        if (const auto known = digests.local(i);
            known && entries[i].place.turn == PlannedEntry::Turn::Ahead) {
            return *known;
        }
        const LocalDigest local = localDigestOf(*entries[i].place.path, &stopping);
        if (stopping) {
            return std::nullopt;
        }
        digests.looked(i, local);
        return local;
    }

    // Plans the entry from what is on disk now and removes what the plan discards.
    void settle(std::size_t i, const LocalDigest& local)
    {
        const std::string digest = local.origin == LocalDigest::Origin::Unreadable
                                       ? std::string()
                                       : hexDigits(local.digest);
        EntryRun& entry = entries[i];
        const StagingNames staging = stagingNamesFor(*entry.place.path, entry.place.stem);
        EntryOnDisk disk;
        disk.path = entry.place.path;
        disk.digest = digest;
        // An entry that waited for its turn may find what an earlier entry of the same name left.
        if (entry.leftovers == Leftovers::Found ||
            entry.place.turn == PlannedEntry::Turn::InOrder) {
            disk.leftovers = lookAtStaging(staging);
        }
        // Only a file that will be replaced needs to be told apart.
        if (digest != files[i].SHA256 && isProgramFile(*disk.path)) {
            disk.target = Target::RunningProgramFile;
        }
        if (digest.empty() && !files[i].ChunkIndex.empty()) {
            disk.seeds = indexes.seedsBeside(*disk.path);
        }
        entry.plan = std::make_unique<EntryPlan>(planEntry(files[i], disk));
        discard(staging, entry.plan->discard);
    }

    // The entry's file once its fetch has ended and it is on disk; none when a stop came first.
    std::optional<Result<StagedFile>> awaitFile(std::size_t i)
    {
        if (!entries[i].task) {
            startFetch(i, fetchTaskFor(i), QueuePlace::Front);
        }
        std::optional<std::pair<std::uint64_t, std::uint64_t>> shown;
        const auto report = [&] {
            const TransferCounters& counters = entries[i].task->counters();
            if (counters.answered && shown != std::pair(counters.done, counters.total)) {
                shown = std::pair(counters.done, counters.total);
                emitTransfer(i, counters);
            }
        };
        const auto fetched = [&] {
            const FetchTask& task = *entries[i].task;
            return task.finished() && task.state() != FetchTask::State::WholeFileNeeded;
        };
        if (!waitUntil(fetched, report)) {
            return std::nullopt;
        }
        FetchTask& task = *entries[i].task;
        const bool flushFirst = flushesBeforeRename(i);
        std::optional<Status> flushed;
        if (flushFirst && task.state() == FetchTask::State::Received &&
            !waitUntil([&] { return (flushed = flushes.take(i)).has_value(); }, report)) {
            return std::nullopt;
        }
        takeIndex(i);
        Result<StagedFile> received = task.take();
        if (received) {
            report();
            if (!flushFirst) {
                received->leaveFlushToPass();
            } else if (flushed->ok()) {
                received->markOnDisk();
            } else {
                received = flushed->error();
            }
        }
        entries[i].task.reset();
        return received;
    }

    Status install(std::size_t i, Result<StagedFile> received)
    {
        if (!received) {
            return entryError(i, received.error());
        }
        // The launcher's own files stay aside until the new launcher has confirmed its start.
        const ReplacedFile replaced = entries[i].plan->target == Target::RunningProgramFile
                                          ? ReplacedFile::KeptAside
                                          : ReplacedFile::Removed;
        if (auto installed = received->install(replaced, stop); !installed.ok()) {
            return stop.stop_requested() ? stopped() : entryError(i, installed.error());
        }
        room.installed(bytesCounted(i));
        keepIndex(i);
        digests.installed(i, files[i].SHA256,
                          flushesBeforeRename(i) ? PassDigests::OnDisk::Already
                                                 : PassDigests::OnDisk::NotYet);
        if (!flushesBeforeRename(i)) {
            writeback.add(pathFromUtf8(*entries[i].place.path));
        }
        if (entries[i].plan->target == Target::RunningProgramFile) {
            emit(PassEvent::Kind::ProgramReplaced, i);
        }
        emitValue(i + 1);
        return {};
    }

    // The single place where events are made.
    void emit(PassEvent::Kind kind, std::size_t index,
              const std::function<void(PassEvent&)>& fill = {})
    {
        if (!observer) {
            return;
        }
        PassEvent event = passEvent(kind, files, index);
        if (fill) {
            fill(event);
        }
        observer(event);
    }

    void emitValue(std::size_t index)
    {
        emit(PassEvent::Kind::Value, index, [&](PassEvent& event) {
            event.value = index >= files.size()
                              ? 1.0
                              : static_cast<double>(index) / static_cast<double>(files.size());
        });
    }

    void emitTransfer(std::size_t i, const TransferCounters& counters)
    {
        emit(PassEvent::Kind::Transfer, i, [&](PassEvent& event) {
            event.done = counters.done;
            if (counters.total != unknownSize) {
                event.total = counters.total;
            }
            event.patch = counters.bytes == FetchedBytes::Patch;
            event.passBytes = passBytes();
        });
    }

    // A torn game file is found by the next pass and fetched again; a torn launcher cannot
    // repair itself, so its own files are on disk before they replace the running ones.
    bool flushesBeforeRename(std::size_t i) const
    {
        return entries[i].plan->target == Target::RunningProgramFile;
    }

    // The pass's error for a file that could not be fetched or installed.
    Error entryError(std::size_t i, const Error& error) const
    {
        if (error.kind == ErrorKind::DiskFull) {
            return diskFilledError(std::string(files[i].Name));
        }
        return Error{"indirme hatası (" + std::string(files[i].Name) + "): " + error.text,
                     error.kind};
    }

    static Error stopped() { return Error{passStoppedText, ErrorKind::Cancelled}; }

    bool isProgramFile(const std::string& target)
    {
        if (!programFiles) {
            programFiles.emplace(programFilesSource ? programFilesSource()
                                                    : std::vector<std::filesystem::path>{});
        }
        return programFiles->contains(target);
    }

    ListedFetch listedFetch(std::size_t i)
    {
        ListedFetch fetch{std::string(files[i].URL),
                          *entries[i].place.path,
                          std::string(files[i].SHA256),
                          limits,
                          files[i].Size,
                          sourcesOf(servers, files[i].URL),
                          wrongServers};
        fetch.smallFiles = &smallFiles;
        return fetch;
    }

    std::unique_ptr<FetchTask> fetchTaskFor(std::size_t i)
    {
        EntryPlan& plan = *entries[i].plan;
        if (plan.operation == Operation::Patch) {
            patching.push_back(i);
            entries[i].patched = true;
            // The chunks of the file there, when the store kept them for the content it has.
            std::optional<ChunkIndex> localChunks;
            if (const auto local = digests.local(i);
                local && local->origin != LocalDigest::Origin::Unreadable) {
                localChunks = indexes.keptChunks(*entries[i].place.path, local->digest);
            }
            return std::make_unique<PatchFetchTask>(listedFetch(i), plan.chunkIndexURL,
                                                    indexes.seeds(), std::move(localChunks));
        }
        // Taken: a whole fetch after a failed patch starts without it.
        std::optional<KeptPart> kept = std::move(plan.kept);
        plan.kept.reset();
        entries[i].keptBytes = kept ? kept->bytes : 0;
        return wholeFetch(i, std::move(kept));
    }

    // A big file from every server at once, the first time; another from one server (ServerLoad).
    std::unique_ptr<FetchTask> wholeFetch(std::size_t i, std::optional<KeptPart> kept)
    {
        ListedFetch fetch = listedFetch(i);
        if (!entries[i].segmented && SegmentedFetchTask::suits(fetch, kept)) {
            entries[i].segmented = true;
            return std::make_unique<SegmentedFetchTask>(std::move(fetch), std::move(kept));
        }
        if (fetch.sources.size() > 1 && !kept) {
            fetch.firstSource = load.pick(fetch.sources.size(), wrongServers.get());
            entries[i].loaded = fetch.firstSource;
        }
        return std::make_unique<ListedFetchTask>(std::move(fetch), std::move(kept));
    }

    // The index a patch read of the entry's listed file, kept with the file once it is installed.
    void takeIndex(std::size_t i)
    {
        const auto* patch = dynamic_cast<const PatchFetchTask*>(entries[i].task.get());
        if (patch != nullptr && patch->listedIndex() != nullptr) {
            entries[i].index = std::make_unique<ChunkIndex>(*patch->listedIndex());
        }
    }

    // An installed file whose list names its chunk index: the index its patch read is kept, and
    // for a file that came whole the index's chunks are fetched (0.06 % of the file's bytes),
    // unless a patch asked for them already and found none.
    void keepIndex(std::size_t i)
    {
        if (files[i].ChunkIndex.empty()) {
            return;
        }
        if (entries[i].index) {
            indexes.installed(*entries[i].place.path, *entries[i].index);
        } else if (!entries[i].patched) {
            indexes.fetchIndex(loop, *entries[i].place.path, std::string(files[i].ChunkIndex),
                               std::string(files[i].SHA256), limits);
        }
        entries[i].index.reset();
    }

    // Whether the entry's listed file is long enough to be hashed on a helper thread as it
    // arrives (HashingWriter): only so many get one at once, and over HTTP/2 a pass would
    // otherwise receive dozens of packs together and hash all but a few on the loop's thread,
    // which then does the work of two.
    bool large(std::size_t i) const
    {
        return files[i].Size && *files[i].Size > HashingWriter::helpedBodySize;
    }

    void startFetch(std::size_t i, std::unique_ptr<FetchTask> task, QueuePlace place)
    {
        if (i > position && large(i)) {
            entries[i].largeAhead = true;
            ++largeAhead;
        }
        entries[i].task = std::move(task);
        entries[i].task->start(
            loop, [this, i] { fetchEnded(i); }, place);
    }

    // Called on the loop's thread as a fetch ends. A transfer ahead that failed ends the pass at
    // its entry at the latest: later transfers are of no use in this pass, and stop keeping what
    // they have. The task is not replaced here, inside its own call: see startWholeFetches.
    void fetchEnded(std::size_t i)
    {
        FetchTask& task = *entries[i].task;
        if (entries[i].largeAhead && task.state() != FetchTask::State::Running) {
            entries[i].largeAhead = false;
            --largeAhead;
        }
        if (entries[i].loaded && task.state() != FetchTask::State::Running) {
            load.ended(*std::exchange(entries[i].loaded, std::nullopt));
        }
        switch (task.state()) {
        case FetchTask::State::Received:
            if (flushesBeforeRename(i)) {
                flushes.add(i, task.received()->file(), *entries[i].place.path);
            }
            return;
        case FetchTask::State::WholeFileNeeded:
            wholeFileNeeded.push_back(i);
            loop.wake();
            return;
        case FetchTask::State::Failed:
            break;
        case FetchTask::State::Idle:
        case FetchTask::State::Running:
            return;
        }
        if (task.error().kind == ErrorKind::Cancelled || i >= firstFailure) {
            return;
        }
        firstFailure = i;
        for (std::size_t j = i + 1; j < entries.size(); ++j) {
            if (entries[j].task && !entries[j].task->finished()) {
                entries[j].task->cancel();
            }
        }
    }

    // A patch that could not be made, or a file from several servers that came out wrong, is
    // followed at once by the whole file, before the other transfers.
    void startWholeFetches()
    {
        for (const std::size_t i : std::exchange(wholeFileNeeded, {})) {
            takeIndex(i);
            startFetch(i, wholeFetch(i, std::nullopt), QueuePlace::Front);
        }
    }

    // Plans and starts the transfers of the entries ahead, in list order, as far as their
    // digests are known.
    void startAhead()
    {
        aheadCursor = std::max(aheadCursor, position + 1);
        const std::size_t end =
            std::min({files.size(), position + 1 + aheadEntries, firstFailure + 1});
        while (aheadCursor < end && loop.pending() < transfersAhead && !stopping) {
            const std::size_t j = aheadCursor;
            if (entries[j].place.turn == PlannedEntry::Turn::Ahead &&
                (pool.running() || digests.vouched(j))) {
                if (!digests.vouched(j) && !pool.known(j)) {
                    return;
                }
                if (!entries[j].plan) {
                    settle(j, digests.local(j).value_or(LocalDigest{}));
                }
                if (entries[j].plan->fetches()) {
                    // The entry keeps its plan and the cursor stays until the room is known, and
                    // for a large file until one of those ahead has arrived.
                    if (!roomDecided() || room.state() != PassRoom::State::Fits ||
                        (large(j) && largeAhead >= HashingWriter::helpedBodies)) {
                        return;
                    }
                    startFetch(j, fetchTaskFor(j), QueuePlace::Back);
                }
            }
            ++aheadCursor;
        }
    }

    // Whether the room the pass needs fits, asked at each entry `i` it fetches: the first one
    // waits until it is known. An entry that waited for its turn is counted once it is planned.
    Status awaitRoom(std::size_t i)
    {
        if (room.state() == PassRoom::State::Fits &&
            entries[i].place.turn == PlannedEntry::Turn::InOrder) {
            room.count(files[i], *entries[i].plan);
        }
        if (!room.decided() && !waitUntil([&] { return roomDecided(); }, [] {}, digestWait)) {
            return stopped();
        }
        return room.verdict();
    }

    // Counts the bytes to write as far as digests are known, and decides once all are: those of
    // the entries that may go ahead, and of the entry at hand once it is planned (it may have
    // waited for its turn; if not planned yet, awaitRoom counts it). Only a pass that fetches gets
    // here: a pass over current files makes no call for the room.
    bool roomDecided()
    {
        if (room.decided()) {
            return true;
        }
        if (room.state() == PassRoom::State::Unknown) {
            room.startCounting();
            // A list without sizes has nothing to count: its transfers start as soon as ever.
            if (std::none_of(files.begin(), files.end(),
                             [](const FileEntry& entry) { return entry.Size.has_value(); })) {
                roomCursor = files.size();
            } else {
                // Every digest is needed now, not only those of the window ahead.
                pool.moveTo(files.size());
            }
        }
        for (; roomCursor < files.size(); ++roomCursor) {
            const std::size_t j = roomCursor;
            if (entries[j].place.turn != PlannedEntry::Turn::Ahead || !entries[j].place.path) {
                continue;
            }
            if (!countAhead(j)) {
                return false;
            }
        }
        if (entries[position].place.turn == PlannedEntry::Turn::InOrder && entries[position].plan) {
            room.count(files[position], *entries[position].plan);
        }
        pool.moveTo(position);
        room.decide(".");
        return true;
    }

    // Counts what entry `j`, which may go ahead, will write; false while its digest is not known.
    bool countAhead(std::size_t j)
    {
        if (entries[j].plan) {
            room.count(files[j], *entries[j].plan);
            return true;
        }
        if (!digests.vouched(j) && !(pool.running() && pool.known(j))) {
            if (pool.running()) {
                return false;
            }
            if (!digests.local(j)) {
                digests.looked(j, localDigestOf(*entries[j].place.path, &stopping));
            }
        }
        const LocalDigest local = digests.local(j).value_or(LocalDigest{});
        EntryOnDisk disk;
        disk.path = entries[j].place.path;
        disk.digest = local.origin == LocalDigest::Origin::Unreadable ? std::string()
                                                                      : hexDigits(local.digest);
        if (disk.digest == files[j].SHA256) {
            return true;
        }
        // Staging files are looked at only where the clean-up found some: a kept part needs only
        // its missing bytes.
        if (entries[j].leftovers == Leftovers::Found) {
            disk.leftovers = lookAtStaging(stagingNamesFor(*disk.path, entries[j].place.stem));
        }
        room.count(files[j], planEntry(files[j], disk));
        return true;
    }

    // What entry `i`, whose fetch has started, was counted for (bytesToWrite).
    std::uint64_t bytesCounted(std::size_t i) const
    {
        const std::uint64_t size = files[i].Size.value_or(0);
        const std::uint64_t kept = entries[i].keptBytes;
        return entries[i].plan->operation == Operation::Resume && kept < size ? size - kept : size;
    }

    // The whole pass's bytes so far (PassRoom::bytes), with those of the transfers under way.
    std::optional<PassBytes> passBytes() const
    {
        std::uint64_t underWay = 0;
        const std::size_t end = std::min(files.size(), std::max(aheadCursor, position + 1));
        for (std::size_t j = position; j < end; ++j) {
            if (!entries[j].task || !entries[j].plan || !entries[j].task->counters().answered) {
                continue;
            }
            const TransferCounters& counters = entries[j].task->counters();
            const std::uint64_t counted = bytesCounted(j);
            if (counters.bytes == FetchedBytes::Patch) {
                // A patch writes its whole file, in proportion to the patch's bytes.
                if (counters.total != unknownSize && counters.total > 0) {
                    underWay += static_cast<std::uint64_t>(
                        static_cast<double>(counted) *
                        (static_cast<double>(std::min(counters.done, counters.total)) /
                         static_cast<double>(counters.total)));
                }
            } else {
                const std::uint64_t kept = entries[j].keptBytes;
                underWay += std::min(counted, counters.done > kept ? counters.done - kept : 0);
            }
        }
        return room.bytes(underWay);
    }

    // Moves on the patches whose work off the loop's thread may have ended.
    void pollPatches()
    {
        std::erase_if(patching, [this](std::size_t j) {
            FetchTask* task = entries[j].task.get();
            if (task == nullptr || task->finished()) {
                return true;
            }
            task->poll();
            return false;
        });
    }

    // Runs the loop until `ready` holds; false when a stop came first. `tick` runs at least
    // every progressInterval, and `ready` is looked at again after `longest` at the latest.
    template <class Ready, class Tick = void (*)()>
    bool waitUntil(
        const Ready& ready, const Tick& tick = [] {}, std::chrono::milliseconds longest = idleWait)
    {
        for (;;) {
            if (stopping) {
                return false;
            }
            startAhead();
            if (ready()) {
                return true;
            }
            loop.run(std::min(longest, observer ? progressInterval : idleWait));
            smallFiles.deliver();
            pollPatches();
            startWholeFetches();
            tick();
        }
    }

    const std::vector<FileEntry>& files;
    const PassObserver& observer;
    const net::HttpLimits limits;
    const ListServers servers;
    // Shared by the pass's transfers, on the loop's thread.
    const std::shared_ptr<WrongServers> wrongServers = std::make_shared<WrongServers>();
    // On the loop's thread. A server takes this many requests at once over HTTP/1.1.
    ServerLoad load{net::maxConnectionsPerServer};
    const std::stop_token stop;
    const ProgramFilesSource programFilesSource;
    const decltype(PassOptions::flushBatch) flushBatch;
    std::optional<RunningProgramFiles> programFiles; // made when first needed
    std::atomic<bool> stopping{false};
    // Declared before the loop, which ends what still runs while their tasks are there to hear it.
    std::vector<EntryRun> entries;
    net::TransferLoop& loop; // the caller's, whose connections fetched the list
    PassDigests digests;
    std::vector<std::size_t> patching;        // entries whose task is a patch not yet done
    std::vector<std::size_t> wholeFileNeeded; // entries whose patch hands over to the whole file
    // Ends what the pass left in the loop, which goes on to serve its caller, after the helpers'
    // threads and before the entries that the requests' callbacks reach.
    struct EndsRequestsLeft {
        net::TransferLoop& loop;
        ~EndsRequestsLeft() { loop.cancelAll(); }
    } endsRequestsLeft{loop};
    // Cancels its own index fetches as it goes, before the requests left are ended.
    PassIndexes indexes{indexStoreFileName};
    // Declared after the loop: their threads wake the loop until they are joined.
    HashPool pool;
    FlushQueue flushes;
    // Make the staging files of small bodies off the loop's thread; outlive the tasks that hand
    // them bodies.
    SmallFileWriters smallFiles;
    WritebackQueue writeback;
    std::size_t position = 0;
    std::size_t aheadCursor = 0;
    std::size_t largeAhead = 0;              // fetches of large files started ahead and not ended
    std::size_t firstFailure = files.size(); // the first entry whose transfer failed
    PassRoom room;
    const GameFolder gameFolder;
    std::size_t roomCursor = 0; // the next entry whose bytes to write are counted
    std::stop_callback<std::function<void()>> wakeOnStop;
};

} // namespace

Status carryOutPass(const std::vector<FileEntry>& files, std::vector<PlannedEntry> layout,
                    std::vector<Leftovers> leftovers, const PassObserver& observer,
                    net::TransferLoop& loop, const PassOptions& options,
                    const DigestCacheUse& digests, GameFolder folder)
{
    PassRun run(files, entryRuns(std::move(layout), std::move(leftovers)), observer, loop, options,
                digests, folder);
    return run.finish(run.run());
}

} // namespace vorn
