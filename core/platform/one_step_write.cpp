/*
 * Replaces a small kept file as a whole and reads one back. Writing goes to a temporary file
 * beside the target, which is flushed, closed and only then renamed over it, so a failure before
 * the rename leaves the target untouched. The first error is the one returned.
 */
#include "core/platform/one_step_write.h"

#include "core/common/file_io.h"
#include "core/platform/file_ops.h"
#include "core/platform/file_sync.h"

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace vorn::platform {

Status writeInOneStep(const std::filesystem::path& file,
                      const std::function<int(std::FILE* out)>& write)
{
    std::filesystem::path temporary = file;
    temporary += ".new";
    const std::string name = pathToUtf8(temporary);
    std::error_code ignored;
    removePath(temporary, ignored);
    // The "x" makes the open fail if something stands at that name again after the removal,
    // instead of writing into it.
    std::FILE* out = openFile(temporary, "wbx");
    if (out == nullptr) {
        return Error{"yazma hatası: " + fileErrorText("open", name, errno), ErrorKind::Disk};
    }
    Status status;
    if (const int writeError = write(out); writeError != 0) {
        status =
            Error{"yazma hatası: " + fileErrorText("write", name, writeError), ErrorKind::Disk};
    } else if (auto flushed = flushToDisk(out, name); !flushed.ok()) {
        status = Error{"yazma hatası: " + flushed.error().text, ErrorKind::Disk};
    }
    // Closed after a failed write too, but a close error does not replace an earlier one.
    if (std::fclose(out) != 0 && status.ok()) {
        status = Error{"yazma hatası: " + fileErrorText("close", name, errno), ErrorKind::Disk};
    }
    if (status.ok()) {
        std::error_code error;
        renamePath(temporary, file, error);
        if (error) {
            status =
                Error{"yazma hatası: rename " + name + ": " + error.message(), ErrorKind::Disk};
        }
    }
    if (!status.ok()) {
        removePath(temporary, ignored);
    }
    return status;
}

std::optional<KeptFile> readKeptFile(const std::filesystem::path& file, std::uint64_t maxBytes)
{
    const auto stamp = identityAt(file);
    // The size is checked before reading, so a file known to be too long is not loaded; exactly
    // maxBytes is accepted.
    if (!stamp || stamp->kind != FileIdentity::Kind::Regular || stamp->size > maxBytes) {
        return std::nullopt;
    }
    auto bytes = readWholeFile(pathToUtf8(file));
    if (!bytes) {
        return std::nullopt;
    }
    return KeptFile{std::move(bytes).value(), stamp->modified};
}

} // namespace vorn::platform
