#include "core/updater/install/install.h"

#include "core/common/file_io.h"
#include "core/common/log.h"
#include "core/common/text.h"
#include "core/platform/file_ops.h"
#include "core/platform/file_sync.h"
#include "core/platform/held_file_retry.h"
#include "core/platform/program_files.h"
#include "core/updater/install/launcher_handover.h"
#include "core/updater/staging/staging.h"

#include <cerrno>
#include <system_error>
#include <utility>

namespace vorn {
namespace {

namespace fs = std::filesystem;

// Puts `part` in the place of `target` by renaming `target` aside first; the name it was set
// aside under, or none, with `target` back in place, when that cannot be done.
std::optional<fs::path> setAsideAndReplace(const fs::path& part, const fs::path& target)
{
    std::error_code error;
    if (!fs::is_regular_file(platform::symlinkStatus(target, error))) {
        return std::nullopt;
    }
    for (int attempt = 0; attempt < 8; ++attempt) {
        const fs::path aside = randomStagingName(target.parent_path(), StagingKind::Aside);
        std::error_code unknown;
        if (fs::exists(platform::symlinkStatus(aside, unknown)) ||
            (unknown && unknown != std::errc::no_such_file_or_directory)) {
            continue;
        }
        platform::renamePath(target, aside, error);
        if (error) {
            return std::nullopt;
        }
        platform::renamePath(part, target, error);
        if (error) {
            std::error_code back;
            platform::renamePath(aside, target, back);
            if (back) {
                logLine("could not put " + pathToUtf8(target) + " back from " + pathToUtf8(aside) +
                        ": " + back.message());
            }
            return std::nullopt;
        }
        return aside;
    }
    return std::nullopt;
}

// setAsideAndReplace for a target that could not be replaced in one step; false when that fails
// too.
bool replaceInUse(const fs::path& part, const fs::path& target)
{
    const std::optional<fs::path> aside = setAsideAndReplace(part, target);
    if (!aside) {
        return false;
    }
    logLine("replaced a file in use: " + pathToUtf8(target) + " (the old one set aside as " +
            pathToUtf8(aside->filename()) + ")");
    // Where nothing holds it any more it goes now; otherwise a later pass removes it.
    std::error_code error;
    platform::removePath(*aside, error);
    return true;
}

// Replaces a file of the running launcher, keeping the old one aside and in the set-aside record
// for as long as the new launcher has not confirmed its start.
bool replaceKeepingAside(const fs::path& part, const std::string& target)
{
    const fs::path targetPath = pathFromUtf8(target);
    const std::optional<fs::path> aside = setAsideAndReplace(part, targetPath);
    if (!aside) {
        return false;
    }
    if (auto recorded = recordSetAside({target, *aside}); !recorded.ok()) {
        // Without its line in the record no roll-back can find it: a later clean-up removes it.
        logLine("could not record " + pathToUtf8(aside->filename()) + " as the old " + target +
                ": " + recorded.error().text);
    }
    return true;
}

// What the player reads when another program held a file through every try.
std::string inUseText(const std::string& target)
{
    return "dosya kullanımda: " + target;
}

std::string mismatchText(const std::string& expected, const std::string& digest)
{
    return "indirilen dosyanın SHA-256 özeti listedekiyle uyuşmuyor (beklenen " + expected +
           ", gelen " + digest + ")";
}

} // namespace

Status prepareTarget(const std::string& target, std::optional<fs::perms>& formerPermissions)
{
    const fs::path targetPath = pathFromUtf8(target);
    const fs::path folder = targetPath.parent_path();
    std::error_code error;
    if (!folder.empty()) {
        platform::createDirectories(folder, error);
        if (error) {
            return Error{"klasör oluşturulamadı: mkdir " + pathToUtf8(folder) + ": " +
                             error.message(),
                         ErrorKind::Disk};
        }
    }
    const fs::file_status status = platform::fileStatus(targetPath, error);
    if (fs::is_directory(status)) {
        return Error{"dosya oluşturulamadı: " + fileErrorText("open", target, EISDIR),
                     ErrorKind::Disk};
    }
    if (fs::exists(status)) {
        std::FILE* probe = openFile(target, "r+b");
        if (probe == nullptr) {
            const int openError = errno;
            if (!platform::isInUse(targetPath)) {
                return Error{"dosya oluşturulamadı: " + fileErrorText("open", target, openError),
                             ErrorKind::Disk};
            }
        } else {
            std::fclose(probe);
        }
        formerPermissions = status.permissions();
    }
    return {};
}

Result<std::string> finishStagingFile(HashingWriter& writer, std::FILE*& file,
                                      const std::string& target, DiskFlush flush)
{
    auto digest = writer.finish();
    if (!digest) {
        const ErrorKind kind =
            digest.error().kind == ErrorKind::DiskFull ? ErrorKind::DiskFull : ErrorKind::Disk;
        return Error{"yazma hatası: " + digest.error().text, kind};
    }
    // Renamed before its content reached the disk, a power cut could leave the target empty.
    if (std::fflush(file) != 0) {
        return Error{"yazma hatası: " + fileErrorText("write", target, errno), ErrorKind::Disk};
    }
    if (auto flushed = flush == DiskFlush::Now ? platform::flushToDisk(file, target) : Status();
        !flushed.ok()) {
        return Error{"yazma hatası: " + flushed.error().text, ErrorKind::Disk};
    }
    // The digest covers what was read back and written here.
    if (auto closed = closeCheckedStagingFile(file, target, writer.hashed()); !closed.ok()) {
        return closed.error();
    }
    return digest;
}

Status closeCheckedStagingFile(std::FILE*& file, const std::string& target, std::uint64_t checked)
{
    // The file that will be renamed into place must hold exactly the bytes checked, and nothing
    // another writer added.
    const auto size = platform::sizeOfOpenFile(file, target);
    if (!size) {
        return Error{"yazma hatası: " + size.error().text, ErrorKind::Disk};
    }
    if (*size != checked) {
        return Error{"yazma hatası: " + target + ": the staging file holds " +
                         std::to_string(*size) + " bytes, " + std::to_string(checked) +
                         " were checked",
                     ErrorKind::Disk};
    }
    const int closed = std::fclose(file);
    file = nullptr;
    // A file the system could not finish writing must not replace a good one.
    if (closed != 0) {
        return Error{"yazma hatası: " + fileErrorText("close", target, errno), ErrorKind::Disk};
    }
    return {};
}

Status flushStagingFile(const fs::path& part, const std::string& target,
                        const std::stop_token& stop)
{
    // Windows flushes only through a handle that may write, which a scanner looking at the file
    // just written may refuse for a moment.
    std::FILE* file = nullptr;
    const std::error_code opened = platform::retryWhileHeld(
        [&] {
            file = openFile(part, "r+b");
            return file == nullptr ? std::error_code(errno, std::generic_category())
                                   : std::error_code();
        },
        stop);
    if (file == nullptr) {
        if (platform::isHeldByAnotherProgram(opened)) {
            return Error{inUseText(target), ErrorKind::Disk};
        }
        return Error{"yazma hatası: " + fileErrorText("open", target, opened.value()),
                     ErrorKind::Disk};
    }
    Status flushed = platform::flushToDisk(file, target);
    std::fclose(file);
    if (!flushed.ok()) {
        return Error{"yazma hatası: " + flushed.error().text, ErrorKind::Disk};
    }
    return {};
}

Status checkDigest(const std::string& digest, std::uint64_t size,
                   const std::optional<std::string>& expected)
{
    const bool matches = expected && equalsIgnoringAsciiCase(digest, *expected);
    // An empty file is listed with the digest of the empty input; without it, an empty body is
    // taken for a server that sent nothing.
    if (size == 0 && !matches) {
        return Error{"dosya indirilemedi (0 byte yazıldı)"};
    }
    if (expected && !matches) {
        return Error{mismatchText(*expected, digest), ErrorKind::DigestMismatch};
    }
    return {};
}

Status renameOver(const fs::path& part, const std::string& target,
                  const std::optional<fs::perms>& formerPermissions, ReplacedFile replaced,
                  const std::stop_token& stop)
{
    std::error_code error;
    if (formerPermissions) {
        // A replaced program stays runnable.
        fs::permissions(part, *formerPermissions, error);
    }
    if (replaced == ReplacedFile::KeptAside && replaceKeepingAside(part, target)) {
        return {};
    }
    const fs::path targetPath = pathFromUtf8(target);
    // Each try sets the target aside when it cannot be replaced, so a program running from it
    // (which lets it be renamed) is replaced at the first; only a file that another program holds
    // without letting it be renamed, the target or the staging file, is waited for.
    error = platform::retryWhileHeld(
        [&] {
            std::error_code renamed;
            platform::renamePath(part, targetPath, renamed);
            if (renamed && replaceInUse(part, targetPath)) {
                renamed.clear();
            }
            return renamed;
        },
        stop);
    if (error && platform::isHeldByAnotherProgram(error)) {
        return Error{inUseText(target), ErrorKind::Disk};
    }
    if (error) {
        return Error{"dosya oluşturulamadı: rename " + target + ": " + error.message(),
                     ErrorKind::Disk};
    }
    return {};
}

StagedFile::StagedFile(fs::path part, fs::path record, std::string target,
                       std::optional<fs::perms> permissions, OnDisk onDisk)
    : part(std::move(part))
    , record(std::move(record))
    , target(std::move(target))
    , permissions(permissions)
    , onDisk(onDisk)
    , checked(this->part.empty() ? std::nullopt : platform::identityAt(this->part))
{
}

StagedFile::~StagedFile()
{
    release();
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : part(std::exchange(other.part, {}))
    , record(std::exchange(other.record, {}))
    , target(std::move(other.target))
    , permissions(other.permissions)
    , onDisk(other.onDisk)
    , checked(other.checked)
{
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept
{
    if (this != &other) {
        release();
        part = std::exchange(other.part, {});
        record = std::exchange(other.record, {});
        target = std::move(other.target);
        permissions = other.permissions;
        onDisk = other.onDisk;
        checked = other.checked;
    }
    return *this;
}

Status StagedFile::install(ReplacedFile replaced, const std::stop_token& stop)
{
    if (part.empty()) {
        return Error{"dosya oluşturulamadı: rename " + target + ": nothing staged",
                     ErrorKind::Disk};
    }
    // Whatever replaced the checked file at its name is not what the digest vouched for.
    if (!checked || platform::identityAt(part) != checked) {
        part.clear();
        record.clear();
        return Error{"dosya oluşturulamadı: rename " + target +
                         ": the staging file was replaced after it was checked",
                     ErrorKind::Disk};
    }
    if (onDisk == OnDisk::NotYet) {
        if (auto status = flushStagingFile(part, target, stop); !status.ok()) {
            return status;
        }
        onDisk = OnDisk::Yes;
    }
    if (auto status = renameOver(part, target, permissions, replaced, stop); !status.ok()) {
        return status;
    }
    part.clear();
    std::error_code ignored;
    if (!record.empty()) {
        platform::removePath(record, ignored);
        record.clear();
    }
    return {};
}

// A verified file that its record describes is work a later pass need not repeat.
void StagedFile::release()
{
    if (!part.empty() && record.empty()) {
        std::error_code ignored;
        platform::removePath(part, ignored);
    }
    part.clear();
    record.clear();
}

} // namespace vorn
