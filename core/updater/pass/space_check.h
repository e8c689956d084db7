#pragma once

#include "core/common/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace vorn {

// The bytes free on the volume of a folder (platform::freeSpaceOf, or a test's).
using FreeSpaceSource = std::function<Result<std::uint64_t>(const std::filesystem::path& folder)>;

// Whether the game folder takes new files: the pass's lock file could not be made there because
// the folder cannot be written (a game under Program Files run without elevation).
enum class GameFolder { Writable, ReadOnly };

// Whether the pass may write `needed` bytes in the game folder `folder`, asked once before its
// first transfer. Errors (kind DiskFull or Disk):
// - "oyun klasörüne yazılamıyor: <folder as an absolute path>" for a read-only folder;
// - "yetersiz disk alanı: 3,2 GB gerekli, 1,1 GB boş" when `needed` exceeds what `freeSpace`
//   finds, in the units of the detail line (formatBytes).
// Nothing is asked of the volume when `needed` is 0, and a volume that cannot be asked is only
// told of on standard output: the pass then goes on as if the files fit.
Status checkRoom(std::uint64_t needed, const std::filesystem::path& folder, GameFolder access,
                 const FreeSpaceSource& freeSpace);

// The pass's error for entry `name` whose write found the volume full after the check (another
// program wrote meanwhile): "disk doldu (<name>): yer açıp güncellemeyi yeniden başlatın" (kind
// DiskFull). What arrived stays for the next pass.
Error diskFilledError(const std::string& name);

} // namespace vorn
