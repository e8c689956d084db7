#pragma once

#include "core/common/result.h"

#include <filesystem>
#include <optional>
#include <string>

namespace vorn {

// The install step: a listed file received whole into its staging file, flushed to disk and found
// to match the listed digest. It replaces its target only through install(). Dropped without it,
// a file with a resume record stays for a later pass, which then finds it whole without fetching
// its body again; one without a record is removed.
class StagedFile final {
public:
    StagedFile() = default;
    // `synced`: the content is on disk already; otherwise install() puts it there first.
    StagedFile(std::filesystem::path part, std::filesystem::path record, std::string target,
               std::optional<std::filesystem::perms> permissions, bool synced = true);
    ~StagedFile();
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Renames the staging file over the target in one step, keeping a replaced file's permission
    // bits, and removes the record. Errors (kind Disk): "yazma hatası: …" when the content could
    // not be put on disk, "dosya oluşturulamadı: rename <target>: …".
    Status install();

    // The staging file, for syncStagingFile on another thread; then markSynced().
    const std::filesystem::path& file() const { return part; }
    void markSynced() { synced = true; }

private:
    void release();

    std::filesystem::path part;
    std::filesystem::path record;
    std::string target;
    std::optional<std::filesystem::perms> permissions;
    bool synced = true;
};

} // namespace vorn
