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
    StagedFile(std::filesystem::path part, std::filesystem::path record, std::string target,
               std::optional<std::filesystem::perms> permissions);
    ~StagedFile();
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Renames the staging file over the target in one step, keeping a replaced file's permission
    // bits, and removes the record. Error (kind Disk): "dosya oluşturulamadı: rename <target>: …".
    Status install();

private:
    void release();

    std::filesystem::path part;
    std::filesystem::path record;
    std::string target;
    std::optional<std::filesystem::perms> permissions;
};

} // namespace vorn
