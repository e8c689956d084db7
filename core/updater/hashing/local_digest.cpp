#include "core/updater/hashing/local_digest.h"

#include "core/common/file_io.h"
#include "core/updater/hashing/file_digest.h"

namespace vorn {

LocalDigest localDigestOf(const std::string& path, const std::atomic<bool>* stop)
{
    LocalDigest local;
    local.stamp = platform::identityAt(pathFromUtf8(path));
    if (local.stamp && local.stamp->kind != platform::FileIdentity::Kind::Regular) {
        local.stamp.reset();
    }
    if (const auto digest = computeFileDigest(path, stop)) {
        local.origin = LocalDigest::Origin::Read;
        local.digest = *digest;
    }
    // What was read of a file changed meanwhile may be of neither version: nothing to record.
    if (local.stamp && platform::identityAt(pathFromUtf8(path)) != local.stamp) {
        local.stamp.reset();
    }
    return local;
}

} // namespace vorn
