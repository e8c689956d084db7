/*
 * Owns a staged file until it is renamed over its target or let go. Ownership is a non-empty
 * `part`: moves empty the source's, and install() clears it once the rename succeeds, so one
 * object at a time answers for the file. When an object lets go of a file not installed, the file
 * is deleted unless a record goes with it.
 */
#include "core/updater/staged_file.h"

#include "core/platform/file_ops.h"
#include "core/updater/staged_write.h"

#include <system_error>
#include <utility>

namespace vorn {

namespace fs = std::filesystem;

StagedFile::StagedFile(fs::path part, fs::path record, std::string target,
                       std::optional<fs::perms> permissions, bool synced)
    : part(std::move(part))
    , record(std::move(record))
    , target(std::move(target))
    , permissions(permissions)
    , synced(synced)
{
}

StagedFile::~StagedFile()
{
    release();
}

// The exchange leaves the source's paths surely empty, which a plain move does not promise;
// otherwise its destructor could delete the file now owned here.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : part(std::exchange(other.part, {}))
    , record(std::exchange(other.record, {}))
    , target(std::move(other.target))
    , permissions(other.permissions)
    , synced(other.synced)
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
        synced = other.synced;
    }
    return *this;
}

Status StagedFile::install()
{
    if (part.empty()) {
        return Error{"dosya oluşturulamadı: rename " + target + ": nothing staged",
                     ErrorKind::Disk};
    }
    if (!synced) {
        if (auto status = syncStagingFile(part, target); !status.ok()) {
            return status;
        }
        // Remembered so that a retry after a failed rename does not sync again; `part` is still
        // set then.
        synced = true;
    }
    if (auto status = renameOver(part, target, permissions); !status.ok()) {
        return status;
    }
    // Cleared first because the staging name no longer belongs to this object; the record goes
    // only after the rename, so a failed install keeps both.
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
