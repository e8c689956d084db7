#pragma once

#include "core/common/result.h"
#include "core/net/http_client.h"
#include "core/platform/disk_space.h"
#include "core/platform/file_sync.h"
#include "core/platform/program_files.h"
#include "core/updater/install/running_program.h"
#include "core/updater/list/file_list.h"
#include "core/updater/pass/space_check.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string_view>
#include <vector>

namespace vorn {

// Small bodies held in memory for their writers at once: a few hundred files of a game's typical
// size, while the largest bodies of the pass are written in blocks of their own (HashingWriter).
inline constexpr std::size_t defaultSmallBodyBudget = std::size_t{4} * 1024 * 1024;

// How one pass runs besides its reporting.
struct PassOptions {
    // A stop request ends the pass within about a second, even in a stalled transfer: nothing is
    // installed after it, and what transfers received stays for the next pass to resume.
    std::stop_token stop;
    std::uint64_t maxListSize = maxFileListSize;
    // Limits of the list's and each file's transfer (stall, speed floor, connect); the list's body
    // is bounded by maxListSize, a file's never.
    net::HttpLimits transferLimits;
    // The running program's files, looked at once the pass first finds a file to fetch:
    // installing over one of them is reported as PassEvent::Kind::ProgramReplaced.
    ProgramFilesSource programFiles = platform::loadedProgramFiles;
    // Puts the files the pass installed or read on disk in one batch (platform::flushBatch),
    // before it reports success and before the digest cache vouches for them; the files it
    // passes over are not recorded.
    std::function<Result<std::vector<std::filesystem::path>>(
        const std::filesystem::path& folder, const std::vector<std::string_view>& files)>
        flushBatch = platform::flushBatch;
    // Starts the disk's writing of each game file as it is installed, on a helper thread
    // (WritebackQueue), so that the batch flush has little left to wait for.
    std::function<void(const std::filesystem::path& file)> startWriteback =
        platform::startWritebackOf;
    // The bytes free on the game folder's volume, asked once before the pass's first transfer
    // when the files it will write have listed sizes (see checkRoom); empty: not asked.
    FreeSpaceSource freeSpace = platform::freeSpaceOf;
    // Bytes of small files' bodies held in memory at once for the helpers that write them
    // (SmallFileWriters): a transfer that finds them spent writes its body as it arrives. 0: every
    // body is written as it arrives.
    std::size_t smallBodyBudget = defaultSmallBodyBudget;
    // The list's base and mirrors, whose texts outlive the pass: a file below the base that one
    // server cannot give comes from the next (sourcesOf). Set by runPass from the list.
    ListServers servers;
};

// The text and kind of a pass ended by a stop request.
inline constexpr const char* passStoppedText = "güncelleme durduruldu";

// The text of a pass that found another pass at work in the same game folder.
inline constexpr const char* passBusyText =
    "güncelleme zaten çalışıyor: bu oyun klasörünü başka bir başlatıcı güncelliyor";

} // namespace vorn
