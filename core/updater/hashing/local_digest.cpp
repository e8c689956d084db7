#include "core/updater/hashing/local_digest.h"

#include "core/common/file_io.h"
#include "core/platform/file_ops.h"
#include "core/updater/hashing/file_digest.h"

#include <filesystem>
#include <system_error>

namespace vorn {

LocalDigest localDigestOf(const std::string& path, const std::atomic<bool>* stop)
{
    LocalDigest local;
    const std::filesystem::path native = pathFromUtf8(path);
    local.stamp = platform::identityAt(native);
    if (!local.stamp) {
        // Nothing there, as for every file of a fresh install: no stream is opened for it (the C
        // library's streams share one lock, which the threads hashing ahead would queue on).
        std::error_code error;
        (void)platform::fileStatus(native, error);
        if (error == std::errc::no_such_file_or_directory) {
            return local;
        }
    }
    if (local.stamp && local.stamp->kind != platform::FileIdentity::Kind::Regular) {
        local.stamp.reset();
    }
    if (const auto digest = computeFileDigest(path, stop)) {
        local.origin = LocalDigest::Origin::Read;
        local.digest = *digest;
    }
    // What was read of a file changed meanwhile may be of neither version: nothing to record.
    if (local.stamp && platform::identityAt(native) != local.stamp) {
        local.stamp.reset();
    }
    return local;
}

} // namespace vorn
