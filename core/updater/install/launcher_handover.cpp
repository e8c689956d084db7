#include "core/updater/install/launcher_handover.h"

#include "core/common/file_io.h"
#include "core/common/log.h"
#include "core/platform/file_ops.h"
#include "core/platform/file_sync.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "core/updater/staging/staging.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>
#include <system_error>
#include <thread>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How often the waits look again at the start mark and the lock. Only latency: every outcome is
// decided by a file or a process, never by this step.
constexpr std::chrono::milliseconds lookAgain{20};

fs::path inGameFolder(std::string_view name)
{
    return pathFromUtf8(name);
}

bool isThere(const fs::path& path)
{
    std::error_code error;
    return fs::exists(platform::symlinkStatus(path, error));
}

constexpr std::string_view putBackWord = "put-back ";

std::string lineOf(const SetAsideFile& file)
{
    return std::string(file.due == SetAsideFile::Due::PutBack ? putBackWord : "") +
           pathToUtf8(file.aside.filename()) + " " + file.target + "\n";
}

std::optional<SetAsideFile> readLine(std::string_view line)
{
    SetAsideFile::Due due = SetAsideFile::Due::Removal;
    if (line.starts_with(putBackWord)) {
        due = SetAsideFile::Due::PutBack;
        line.remove_prefix(putBackWord.size());
    }
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view asideName = line.substr(0, blank);
    if (!isStagingFileName(asideName) || !asideName.ends_with(".old")) {
        return std::nullopt;
    }
    const std::string_view listed = line.substr(blank + 1);
    const auto target = cleanPathInsideWorkingDir(listed, FinalLink::Keep);
    if (!target || *target != listed) {
        return std::nullopt;
    }
    const fs::path targetPath = pathFromUtf8(*target);
    return SetAsideFile{*target, targetPath.parent_path() / pathFromUtf8(asideName), due};
}

// Writes `files` as the whole record: replaced in one step, or removed when none is left.
void rewriteRecord(const std::vector<SetAsideFile>& files)
{
    const fs::path record = inGameFolder(setAsideRecordName);
    std::error_code error;
    if (files.empty()) {
        platform::removePath(record, error);
        return;
    }
    fs::path part;
    std::FILE* out = createRandomStagingFile(pathToUtf8(record), part);
    if (out == nullptr) {
        logLine("could not write the launcher's set-aside record: " +
                std::system_category().message(errno));
        return;
    }
    for (const SetAsideFile& file : files) {
        const std::string line = lineOf(file);
        std::fwrite(line.data(), 1, line.size(), out);
    }
    const bool written = std::fflush(out) == 0 && platform::flushToDisk(out, pathToUtf8(part)).ok();
    std::fclose(out);
    if (written) {
        platform::renamePath(part, record, error);
    }
    if (!written || error) {
        logLine("could not write the launcher's set-aside record: " + error.message());
        platform::removePath(part, error);
    }
}

// Puts one set-aside file back at its target; the file there now is set aside in its turn and
// removed where nothing holds it. False, with a line on the log, when it could not be done.
bool putBack(const SetAsideFile& file)
{
    const fs::path target = pathFromUtf8(file.target);
    std::error_code error;
    if (!fs::is_regular_file(platform::symlinkStatus(file.aside, error))) {
        logLine("could not put back " + file.target + ": " + pathToUtf8(file.aside.filename()) +
                " is gone");
        return true; // nothing a later try could do better
    }
    std::optional<fs::path> replaced;
    if (isThere(target)) {
        replaced = randomStagingName(target.parent_path(), StagingKind::Aside);
        platform::renamePath(target, *replaced, error);
        if (error) {
            logLine("could not put back " + file.target + ": rename " + file.target + ": " +
                    error.message());
            return false;
        }
    }
    platform::renamePath(file.aside, target, error);
    if (error) {
        logLine("could not put back " + file.target + ": rename " +
                pathToUtf8(file.aside.filename()) + ": " + error.message());
        if (replaced) {
            std::error_code back;
            platform::renamePath(*replaced, target, back);
        }
        return false;
    }
    if (replaced) {
        // Still held by the new program's last moments, it goes with a later pass's clean-up.
        platform::removePath(*replaced, error);
    }
    return true;
}

// Puts back the record's files, the last set aside first; those that could not be put back stay
// in the record, due to be put back at the next start. Returns how many did.
std::size_t rollBack()
{
    std::vector<SetAsideFile> files = readSetAsideRecord();
    std::vector<SetAsideFile> left;
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        if (!putBack(*it)) {
            it->due = SetAsideFile::Due::PutBack;
            left.insert(left.begin(), *it);
        }
    }
    rewriteRecord(left);
    return left.size();
}

HandoverResult rolledBack(std::string reason)
{
    const std::size_t left = rollBack();
    logLine("launcher update undone: the new launcher " + reason +
            (left == 0 ? "; its files were put back"
                       : "; " + std::to_string(left) +
                             " of its files are in use and go back at the next start") +
            " and this launcher goes on");
    return {HandoverOutcome::RolledBack, std::move(reason), nullptr};
}

// The start mark is an empty folder: making one is a single step that fails when the name is
// taken, on every system (the C library's exclusive open is not so on Windows).
enum class MarkMade { Made, AlreadyThere, Failed };

MarkMade makeStartMark()
{
    std::error_code error;
    if (fs::create_directory(inGameFolder(startMarkName), error)) {
        return MarkMade::Made;
    }
    return isThere(inGameFolder(startMarkName)) ? MarkMade::AlreadyThere : MarkMade::Failed;
}

void removeStartMark()
{
    std::error_code error;
    const fs::file_status status = platform::symlinkStatus(inGameFolder(startMarkName), error);
    if (fs::is_directory(status) || fs::is_regular_file(status)) {
        platform::removePath(inGameFolder(startMarkName), error);
    }
}

// Decides a hand-over that has run out of time: the first to make the start mark wins, so a new
// launcher confirming at this very moment either counts or learns that it came too late. True
// when this launcher won.
bool claimStartMark()
{
    return makeStartMark() != MarkMade::AlreadyThere;
}

std::unique_ptr<platform::FileLock> takeLock()
{
    return std::make_unique<platform::FileLock>(inGameFolder(handoverLockName));
}

} // namespace

Status recordSetAside(const SetAsideFile& file)
{
    const fs::path record = inGameFolder(setAsideRecordName);
    std::FILE* out = openFile(record, "ab");
    if (out == nullptr) {
        return Error{"yazma hatası: " + fileErrorText("open", pathToUtf8(record), errno),
                     ErrorKind::Disk};
    }
    const std::string line = lineOf(file);
    Status status;
    if (std::fwrite(line.data(), 1, line.size(), out) != line.size() || std::fflush(out) != 0) {
        status = Error{"yazma hatası: " + fileErrorText("write", pathToUtf8(record), errno),
                       ErrorKind::Disk};
    } else if (auto flushed = platform::flushToDisk(out, pathToUtf8(record)); !flushed.ok()) {
        status = Error{"yazma hatası: " + flushed.error().text, ErrorKind::Disk};
    }
    std::fclose(out);
    return status;
}

std::vector<SetAsideFile> readSetAsideRecord()
{
    std::vector<SetAsideFile> files;
    std::ifstream in(inGameFolder(setAsideRecordName), std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (auto file = readLine(line)) {
            files.push_back(std::move(*file));
        }
    }
    return files;
}

HandoverResult handOverToNewLauncher(const std::string& program,
                                     const std::vector<std::string>& arguments,
                                     std::chrono::milliseconds bound, const std::stop_token& stop)
{
    std::unique_ptr<platform::FileLock> lock = takeLock();
    if (lock->state() == platform::FileLock::State::Busy) {
        logLine("launcher update: another launcher is handing over at this moment");
        return {HandoverOutcome::Busy, {}, nullptr};
    }
    // A folder where no lock can be taken goes on without one: the new launcher then cannot wait
    // for this one's end, and what it cannot remove stays for later.
    removeStartMark();
    std::vector<std::string> withSwitch = arguments;
    withSwitch.emplace_back(afterUpdateSwitch);
    auto child = platform::startProcess(program, withSwitch);
    if (!child) {
        return rolledBack("could not be started: " + child.error().text);
    }
    const auto deadline = Clock::now() + bound;
    std::string reason;
    for (;;) {
        if (isThere(inGameFolder(startMarkName))) {
            platform::releaseProcess(*child);
            return {HandoverOutcome::Confirmed, {}, std::move(lock)};
        }
        const auto now = Clock::now();
        if (now >= deadline || stop.stop_requested()) {
            reason = stop.stop_requested() ? "was not waited for any longer"
                                           : "did not confirm its start within " +
                                                 std::to_string(bound.count()) + " ms";
            break;
        }
        const auto step = std::min<Clock::duration>(lookAgain, deadline - now);
        auto ended = platform::waitForProcessAtMost(
            *child, std::chrono::ceil<std::chrono::milliseconds>(step));
        if (!ended || ended->has_value()) {
            if (isThere(inGameFolder(startMarkName))) {
                return {HandoverOutcome::Confirmed, {}, std::move(lock)};
            }
            return rolledBack(ended ? "ended with exit code " + std::to_string(**ended) +
                                          " before confirming its start"
                                    : "ended before confirming its start (" + ended.error().text +
                                          ")");
        }
    }
    if (!claimStartMark()) {
        platform::releaseProcess(*child);
        return {HandoverOutcome::Confirmed, {}, std::move(lock)};
    }
    platform::endProcess(*child);
    HandoverResult result = rolledBack(std::move(reason));
    removeStartMark();
    return result;
}

StartVerdict takeOverFromOldLauncher(StartKind kind, std::chrono::milliseconds oldEndBound)
{
    if (kind == StartKind::AfterUpdate) {
        if (makeStartMark() != MarkMade::Made) {
            logLine("after update: the launcher that started this one no longer waits for it");
            return StartVerdict::GiveUp;
        }
    }
    if (!isThere(inGameFolder(setAsideRecordName))) {
        return StartVerdict::GoOn;
    }
    // The old launcher holds the lock until it ends, and with it the files set aside.
    const auto deadline =
        Clock::now() +
        (kind == StartKind::AfterUpdate ? oldEndBound : std::chrono::milliseconds(0));
    std::unique_ptr<platform::FileLock> lock = takeLock();
    while (lock->state() == platform::FileLock::State::Busy) {
        if (Clock::now() >= deadline) {
            return StartVerdict::GoOn;
        }
        std::this_thread::sleep_for(lookAgain);
        lock = takeLock();
    }
    std::vector<SetAsideFile> left;
    std::vector<SetAsideFile> removals;
    for (SetAsideFile& file : readSetAsideRecord()) {
        if (file.due == SetAsideFile::Due::Removal) {
            removals.push_back(std::move(file));
        } else if (!putBack(file)) {
            left.push_back(std::move(file));
        }
    }
    // Windows lets the old program's image go a moment after its lock: a file still held is tried
    // again until the bound.
    for (;;) {
        std::erase_if(removals, [](const SetAsideFile& file) {
            std::error_code error;
            return !fs::is_regular_file(platform::symlinkStatus(file.aside, error)) ||
                   platform::removePath(file.aside, error);
        });
        if (removals.empty() || Clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(lookAgain);
    }
    left.insert(left.end(), removals.begin(), removals.end());
    rewriteRecord(left);
    removeStartMark();
    return StartVerdict::GoOn;
}

} // namespace vorn
