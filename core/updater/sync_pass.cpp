#include "core/updater/sync_pass.h"

#include "core/common/log.h"
#include "core/launcher/config.h"
#include "core/launcher/server_addresses.h"
#include "core/net/transfer_loop.h"
#include "core/platform/file_lock.h"
#include "core/updater/file_digest.h"
#include "core/updater/hash_pool.h"
#include "core/updater/listed_fetch.h"
#include "core/updater/pass_plan.h"
#include "core/updater/patch_fetch.h"
#include "core/updater/release_guard.h"
#include "core/updater/staging.h"
#include "core/updater/sync_queue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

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

// Carries a plan out on the pass's thread, which also runs the transfer loop.
class PassRun final {
public:
    PassRun(const std::vector<FileEntry>& files, std::vector<PlannedEntry> plan,
            const PassObserver& observer, const std::string& caFile, const PassOptions& options)
        : files(files)
        , plan(std::move(plan))
        , observer(observer)
        , limits(options.transferLimits)
        , stop(options.stop)
        , programFilesSource(options.programFiles)
        , ops(files.size())
        , kept(files.size())
        , tasks(files.size())
        , pool(
              aheadPaths(this->plan), aheadEntries, [this] { loop.wake(); },
              [this](std::size_t i, const std::string& digest) {
                  return digest != this->files[i].SHA256;
              })
        , syncs([this] { loop.wake(); })
        , wakeOnStop(this->stop, [this] {
            stopping = true;
            loop.wake();
        })
    {
        loop.setCaFile(caFile);
    }

    // The tasks go before the loop: a patch's work off the loop's thread wakes the loop until the
    // patch has waited for it. The flushes end before them: a received file that was not installed
    // is removed with its task, which Windows refuses while a flush holds the file open.
    ~PassRun()
    {
        syncs.stop();
        tasks.clear();
    }
    PassRun(const PassRun&) = delete;
    PassRun& operator=(const PassRun&) = delete;

    Status run()
    {
        const double count = static_cast<double>(files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            position = i;
            pool.moveTo(i);
            emit(PassEvent::Kind::Value, i, static_cast<double>(i) / count);
            if (auto status = atEntry(i); !status.ok()) {
                return status;
            }
        }
        emit(PassEvent::Kind::Value, files.size(), 1.0);
        return {};
    }

private:
    static std::vector<std::optional<std::string>> aheadPaths(const std::vector<PlannedEntry>& plan)
    {
        std::vector<std::optional<std::string>> paths;
        paths.reserve(plan.size());
        for (const PlannedEntry& entry : plan) {
            paths.push_back(entry.ahead ? entry.path : std::nullopt);
        }
        return paths;
    }

    void emit(PassEvent::Kind kind, std::size_t index, double value = 0)
    {
        if (!observer) {
            return;
        }
        PassEvent event;
        event.kind = kind;
        event.index = index;
        event.count = files.size();
        event.entry = index < files.size() ? &files[index] : nullptr;
        event.value = value;
        observer(event);
    }

    Status atEntry(std::size_t i)
    {
        const FileEntry& entry = files[i];
        if (!plan[i].path) {
            return {};
        }
        emit(PassEvent::Kind::Checking, i);
        if (!ops[i]) {
            std::string digest;
            if (plan[i].ahead && pool.running()) {
                if (!waitUntil([&] { return pool.digest(i).has_value(); }, [] {}, digestWait)) {
                    return stopped();
                }
                digest = *pool.digest(i);
            } else {
                digest = computeFileHash(*plan[i].path, &stopping);
            }
            if (stopping) {
                return stopped();
            }
            ops[i] = planOperation(entry, plan[i], digest, kept[i]);
        }
        if (*ops[i] == Operation::Keep) {
            emit(PassEvent::Kind::Current, i);
            if (plan[i].staged) {
                discardStaging(plan[i].staging);
            }
            return {};
        }
        emit(PassEvent::Kind::Downloading, i);
        if (!tasks[i]) {
            startTransfer(i);
        }
        FetchTask& task = *tasks[i];
        std::optional<std::pair<std::uint64_t, std::uint64_t>> shown;
        const auto report = [&] {
            const TransferCounters& counters = task.counters();
            if (counters.answered && shown != std::pair(counters.done, counters.total)) {
                shown = std::pair(counters.done, counters.total);
                transferEvent(i, counters);
            }
        };
        if (!waitUntil([&] { return task.done(); }, report)) {
            return stopped();
        }
        std::optional<Status> synced;
        if (task.staged() != nullptr &&
            !waitUntil([&] { return (synced = syncs.take(i)).has_value(); }, report)) {
            return stopped();
        }
        Result<StagedFile> staged = task.take();
        if (staged) {
            report();
            if (synced->ok()) {
                staged->markSynced();
            } else {
                staged = synced->error();
            }
        }
        tasks[i].reset();
        const bool ownFile = staged && isProgramFile(*plan[i].path);
        Status installed = staged ? staged->install() : Status(staged.error());
        if (!installed.ok()) {
            return Error{"indirme hatası (" + entry.Name + "): " + installed.error().text,
                         installed.error().kind};
        }
        if (ownFile) {
            emit(PassEvent::Kind::ProgramReplaced, i);
        }
        emit(PassEvent::Kind::Value, i + 1,
             static_cast<double>(i + 1) / static_cast<double>(files.size()));
        return {};
    }

    void transferEvent(std::size_t i, const TransferCounters& counters)
    {
        if (!observer) {
            return;
        }
        PassEvent event;
        event.kind = PassEvent::Kind::Transfer;
        event.index = i;
        event.count = files.size();
        event.entry = &files[i];
        event.done = counters.done;
        if (counters.total != unknownSize) {
            event.total = counters.total;
        }
        event.patch = counters.patch;
        observer(event);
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

    void startTransfer(std::size_t i)
    {
        if (*ops[i] == Operation::Patch) {
            tasks[i] = std::make_unique<PatchFetchTask>(listedFetchOf(files[i], plan[i], limits),
                                                        files[i].ChunkIndex);
            patching.push_back(i);
        } else {
            tasks[i] = std::make_unique<ListedFetchTask>(listedFetchOf(files[i], plan[i], limits),
                                                         std::exchange(kept[i], std::nullopt));
        }
        // The entry the pass waits at goes before the transfers ahead.
        tasks[i]->start(
            loop, [this, i] { finished(i); }, i == position);
    }

    // A transfer ahead that failed ends the pass at its entry at the latest: later transfers
    // are of no use in this pass, and stop keeping what they have.
    void finished(std::size_t i)
    {
        if (StagedFile* staged = tasks[i]->staged()) {
            syncs.add(i, staged->file(), *plan[i].path);
            return;
        }
        const auto failure = tasks[i]->failure();
        if (!failure || *failure == ErrorKind::Cancelled) {
            return;
        }
        if (i < firstFailure) {
            firstFailure = i;
            for (std::size_t j = i + 1; j < tasks.size(); ++j) {
                if (tasks[j] && !tasks[j]->done()) {
                    tasks[j]->cancel();
                }
            }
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
            if (plan[j].ahead && pool.running()) {
                const auto digest = pool.digest(j);
                if (!digest) {
                    return;
                }
                ops[j] = planOperation(files[j], plan[j], *digest, kept[j]);
                if (*ops[j] == Operation::FetchWhole || *ops[j] == Operation::Resume ||
                    *ops[j] == Operation::Patch) {
                    startTransfer(j);
                }
            }
            ++aheadCursor;
        }
    }

    // Moves on the patches whose work off the loop's thread may have ended.
    void pollPatches()
    {
        std::erase_if(patching, [this](std::size_t j) {
            if (!tasks[j] || tasks[j]->done()) {
                return true;
            }
            tasks[j]->poll();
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
            pollPatches();
            tick();
        }
    }

    const std::vector<FileEntry>& files;
    const std::vector<PlannedEntry> plan;
    const PassObserver& observer;
    const net::HttpLimits limits;
    const std::stop_token stop;
    const ProgramFilesSource programFilesSource;
    std::optional<RunningProgramFiles> programFiles; // made at the first install
    std::atomic<bool> stopping{false};
    std::vector<std::optional<Operation>> ops;
    std::vector<std::optional<KeptPart>> kept;
    // Declared before the loop, which ends what still runs while they are there to hear it.
    std::vector<std::unique_ptr<FetchTask>> tasks;
    std::vector<std::size_t> patching; // entries whose task is a patch not yet done
    net::TransferLoop loop;
    // Declared after the loop: their threads wake the loop until they are joined.
    HashPool pool;
    SyncQueue syncs;
    std::size_t position = 0;
    std::size_t aheadCursor = 0;
    std::size_t firstFailure = files.size(); // the first entry whose transfer failed
    std::stop_callback<std::function<void()>> wakeOnStop;
};

} // namespace

Status runPass(net::HttpClient& client, const PassObserver& observer, const PassOptions& options)
{
    const platform::FileLock lock(passLockFileName);
    if (lock.state() == platform::FileLock::State::Busy) {
        return Error{passBusyText};
    }
    if (lock.state() == platform::FileLock::State::Unavailable) {
        logLine("update lock: " + lock.failure());
    }
    auto url = getServerFileListURL();
    if (!url) {
        return url.error();
    }
    if (observer) {
        PassEvent event;
        event.kind = PassEvent::Kind::ListFetching;
        observer(event);
    }
    std::atomic<bool> cancelList{false};
    const std::stop_callback stopList(options.stop, [&cancelList] { cancelList = true; });
    net::HttpLimits listLimits;
    listLimits.maxBody = options.maxListSize;
    net::HttpRequestOptions listRequest;
    listRequest.cancel = &cancelList;
    auto list = fetchFileList(client, *url, listLimits, launcherConfig().Server.FilelistPublicKey,
                              listRequest);
    if (!list) {
        if (list.error().kind == ErrorKind::Cancelled) {
            return Error{passStoppedText, ErrorKind::Cancelled};
        }
        return list.error();
    }
    if (!launcherConfig().Server.FilelistPublicKey.empty()) {
        if (auto accepted = acceptRelease(list->Release); !accepted.ok()) {
            return accepted;
        }
    }
    if (options.stop.stop_requested()) {
        return Error{passStoppedText, ErrorKind::Cancelled};
    }
    if (observer) {
        PassEvent event;
        event.kind = PassEvent::Kind::Planning;
        event.count = list->Files.size();
        observer(event);
    }
    PassRun run(list->Files, planPass(list->Files), observer, client.caFile(), options);
    return run.run();
}

Status updateFiles(const ProgressSetter& progress, const StatusSetter& setStatus,
                   const TransferProgressSetter& transferProgress, std::stop_token stop)
{
    net::HttpClient client;
    PassOptions options;
    options.stop = std::move(stop);
    return runPass(client, reportTo(progress, setStatus, transferProgress), options);
}

Status updateFiles(net::HttpClient& client, const ProgressSetter& progress,
                   const StatusSetter& setStatus, const TransferProgressSetter& transferProgress,
                   std::uint64_t maxListSize)
{
    PassOptions options;
    options.maxListSize = maxListSize;
    return runPass(client, reportTo(progress, setStatus, transferProgress), options);
}

} // namespace vorn
