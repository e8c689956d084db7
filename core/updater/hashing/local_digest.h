#pragma once

#include "core/platform/file_ops.h"
#include "core/updater/hashing/digest_cache.h"

#include <atomic>
#include <optional>
#include <string>

namespace vorn {

// A listed file's digest as a pass finds it, with what the file was when it was looked at.
struct LocalDigest {
    enum class Origin : unsigned char {
        Unreadable, // no digest: missing, a folder, or it could not be read to its end
        Read,       // hashed now
        Vouched,    // taken from the digest cache without reading the file
    };
    Origin origin = Origin::Unreadable;
    Sha256Digest digest{};
    // Looked at before the file was read, for a regular file that was the same after it; a later
    // change moves its times, so a record made from it is never trusted for the changed file.
    std::optional<platform::FileIdentity> stamp;
};

// The digest of the file at `path`, read as computeFileDigest does, with what the file was. With
// `stop` set, soon Unreadable. (Vouched digests come from the digest cache: PassDigests.)
LocalDigest localDigestOf(const std::string& path, const std::atomic<bool>* stop = nullptr);

} // namespace vorn
