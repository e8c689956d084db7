#include "core/updater/pass/update_pass.h"

#include "core/common/log.h"
#include "core/launcher/config.h"
#include "core/launcher/server_addresses.h"
#include "core/platform/file_lock.h"
#include "core/platform/process_memory.h"
#include "core/updater/list/list_expiry.h"
#include "core/updater/list/release_guard.h"
#include "core/updater/pass/pass_run.h"
#include "core/updater/plan/pass_layout.h"
#include "core/updater/staging/staging.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace vorn {

namespace {

// Whether this pass may work in the game folder: none when it holds the lock, or when the folder
// cannot be written at all (nothing can change there, by this pass or another).
std::optional<Error> lockRefusal(const platform::FileLock& lock)
{
    switch (lock.state()) {
    case platform::FileLock::State::Held:
        return std::nullopt;
    case platform::FileLock::State::Busy:
        return Error{passBusyText};
    case platform::FileLock::State::FolderReadOnly:
        logLine("update lock: " + lock.failure());
        return std::nullopt;
    case platform::FileLock::State::Unavailable:
        break;
    }
    return Error{std::string(passLockFailedPrefix) + lock.failure(), ErrorKind::Disk};
}

std::int64_t secondsNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The digest cache the last pass left, and the operator's setting for reading every file anyway.
DigestCacheUse digestCacheUse()
{
    DigestCacheUse use;
    use.file = digestCacheFileName;
    use.fullCheckDays = launcherConfig().Features.FullCheckDays;
    use.now = secondsNow();
    return use;
}

// What a signed list promises beyond its signature: it has not expired, and it is not older than
// the newest release this folder accepted (which it then becomes).
Status acceptSignedList(const FileList& list)
{
    if (launcherConfig().Server.FilelistPublicKey.empty()) {
        return {};
    }
    const std::int64_t now = secondsNow();
    if (const auto note = clockBehindNote(list, now)) {
        logLine(*note);
    }
    if (auto fresh = checkListExpiry(list, now); !fresh.ok()) {
        return fresh;
    }
    return acceptRelease(list.Release);
}

Result<FileList> fetchListOfPass(net::HttpGetter& client, const std::vector<std::string>& urls,
                                 const PassOptions& options)
{
    std::atomic<bool> cancelList{false};
    const std::stop_callback stopList(options.stop, [&cancelList] { cancelList = true; });
    net::HttpLimits listLimits = options.transferLimits;
    listLimits.maxBody = options.maxListSize;
    net::HttpRequestOptions listRequest;
    listRequest.cancel = &cancelList;
    // A base that lags behind with an older signed list hands the pass to the next one.
    auto list =
        fetchFileListFromFirst(client, urls, listLimits, launcherConfig().Server.FilelistPublicKey,
                               listRequest, acceptSignedList);
    if (!list && list.error().kind == ErrorKind::Cancelled) {
        return Error{passStoppedText, ErrorKind::Cancelled};
    }
    return list;
}

} // namespace

Status runPass(net::HttpClient& client, const PassObserver& observer, const PassOptions& options)
{
    const platform::FileLock lock(passLockFileName);
    if (auto refused = lockRefusal(lock)) {
        return *refused;
    }
    auto urls = getServerFileListURLs();
    if (!urls) {
        return urls.error();
    }
    if (observer) {
        observer(passEvent(PassEvent::Kind::ListFetching, {}));
    }
    // The list comes through the loop of the pass's transfers, which go on over its connection.
    net::TransferLoop loop;
    loop.setCaFile(client.caFile());
    auto list = fetchListOfPass(loop, *urls, options);
    if (!list) {
        return list.error();
    }
    if (options.stop.stop_requested()) {
        return Error{passStoppedText, ErrorKind::Cancelled};
    }
    if (observer) {
        observer(passEvent(PassEvent::Kind::Planning, list->Files));
    }
    // Each step of the planning drops what it built on the way; a long list's pass would
    // otherwise keep that memory to its end.
    std::vector<PlannedEntry> layout = layOutPass(list->Files);
    platform::returnFreedMemory();
    std::vector<Leftovers> leftovers = cleanUpStaging(stagingTargets(layout));
    platform::returnFreedMemory();
    const GameFolder folder = lock.state() == platform::FileLock::State::FolderReadOnly
                                  ? GameFolder::ReadOnly
                                  : GameFolder::Writable;
    PassOptions withServers = options;
    withServers.servers = list->Servers;
    return carryOutPass(list->Files, std::move(layout), std::move(leftovers), observer, loop,
                        withServers, digestCacheUse(), folder);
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
