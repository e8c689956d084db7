#include "core/updater/pass/space_check.h"

#include "core/common/file_io.h"
#include "core/common/log.h"
#include "core/updater/report/progress_text.h"

#include <system_error>

namespace vorn {

Status checkRoom(std::uint64_t needed, const std::filesystem::path& folder, GameFolder access,
                 const FreeSpaceSource& freeSpace)
{
    if (access == GameFolder::ReadOnly) {
        std::error_code error;
        std::filesystem::path shown = std::filesystem::absolute(folder, error);
        shown = (error ? folder : shown).lexically_normal();
        // "/games/vorn/." reads "/games/vorn/": the folder is shown without a final separator.
        if (!shown.has_filename() && shown != shown.root_path()) {
            shown = shown.parent_path();
        }
        return Error{"oyun klasörüne yazılamıyor: " + pathToUtf8(shown), ErrorKind::Disk};
    }
    if (needed == 0 || !freeSpace) {
        return {};
    }
    const auto free = freeSpace(folder);
    if (!free) {
        logLine("free space not known: " + free.error().text);
        return {};
    }
    if (needed <= *free) {
        return {};
    }
    return Error{"yetersiz disk alanı: " + formatBytes(needed) + " gerekli, " + formatBytes(*free) +
                     " boş",
                 ErrorKind::DiskFull};
}

Error diskFilledError(const std::string& name)
{
    return Error{"disk doldu (" + name + "): yer açıp güncellemeyi yeniden başlatın",
                 ErrorKind::DiskFull};
}

} // namespace vorn
