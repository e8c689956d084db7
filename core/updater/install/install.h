#pragma once

#include "core/common/result.h"
#include "core/platform/file_ops.h"
#include "core/updater/hashing/hashing_writer.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

// Install: the steps from a received body to the rename over its target, which every fetch
// shares. A file is written to its staging file (staging.h), checked against the listed digest,
// put on disk and renamed over its target in one step. Errors carry the texts the player sees.
namespace vorn {

// Checks the target as writing it in place would, once the answer is known to be a file: creates
// its folders, and refuses a folder or a file that cannot be opened for writing, unless only its
// use stands in the way (platform::isInUse: renameOver sets such a file aside). The target is not
// changed; the permission bits of an existing one are kept for its replacement.
Status prepareTarget(const std::string& target,
                     std::optional<std::filesystem::perms>& formerPermissions);

// Whether a staging file's content is put on disk as it is finished, or later by its StagedFile
// (off the transfer loop's thread).
enum class DiskFlush { Now, Later };

// Writes what is left of a body, checks that the file holds exactly the bytes the digest covers
// (bytes another writer added make it an error), puts the file on disk (with DiskFlush::Later the
// StagedFile or the pass does it later) and closes it; then the digest decides. On success `file`
// is closed and cleared; after an error it is the caller's to close.
Result<std::string> finishStagingFile(HashingWriter& writer, std::FILE*& file,
                                      const std::string& target, DiskFlush flush = DiskFlush::Now);
// Closes the staging file `file` (and clears it) once it holds exactly the `checked` bytes its
// digest covers: "yazma hatası: …" when it holds others, or the system could not finish writing
// it (then `file` is the caller's to close, unless the close itself failed).
Status closeCheckedStagingFile(std::FILE*& file, const std::string& target, std::uint64_t checked);

// Puts a closed staging file's content on disk. Safe on any thread. Another program holding the
// file is waited for (platform::retryWhileHeld, which `stop` cuts short). Errors: "yazma hatası:
// …", or "dosya kullanımda: <target>" when it held the file through every try.
Status flushStagingFile(const std::filesystem::path& part, const std::string& target,
                        const std::stop_token& stop = {});

// The checks of a whole body of `size` bytes against the listed digest, if any.
Status checkDigest(const std::string& digest, std::uint64_t size,
                   const std::optional<std::string>& expected);

// What becomes of the file that an install replaces.
enum class ReplacedFile {
    Removed, // at once, or, while something holds it, by a later clean-up (see renameOver)
    // Kept aside under ".vorn-<12 hex>.old" in every case and written in the set-aside record
    // (launcher_handover.h), so that the hand-over to a new launcher can put it back.
    KeptAside,
};

// Renames a staging file over its target in one step, giving it a replaced file's permissions.
// Where the target cannot be replaced because it is in use (on Windows: a running program, a
// loaded DLL, a file held open by another program), it is renamed aside to ".vorn-<12 hex>.old"
// in its folder, which Windows allows, and the staging file takes its place; the file set aside
// goes at once where nothing holds it, otherwise with the staging leftovers of a later pass. When
// that fails too because another program holds the target or the staging file without letting it
// be renamed (a virus scanner, an indexer), both are tried again for up to about 10 seconds
// (platform::retryWhileHeld, which `stop` cuts short). When they fail for good, the target is as
// before and the error is "dosya kullanımda: <target>" for a held file, otherwise
// "dosya oluşturulamadı: rename <target>: …" with the first rename's error. With
// ReplacedFile::KeptAside an existing target is always set aside first and kept.
Status renameOver(const std::filesystem::path& part, const std::string& target,
                  const std::optional<std::filesystem::perms>& formerPermissions,
                  ReplacedFile replaced = ReplacedFile::Removed, const std::stop_token& stop = {});

// A listed file received whole into its staging file and found to match the listed digest. It
// replaces its target only through install(), and only while its name still leads to the file
// that was checked (the one there when it was made). Dropped without it, a file with a resume
// record stays for a later pass, which then finds it whole without fetching its body again; one
// without a record is removed.
class StagedFile final {
public:
    // WithPass: renamed without waiting for the disk; the pass flushes it with the others later.
    enum class OnDisk { Yes, NotYet, WithPass };

    StagedFile() = default;
    // With OnDisk::NotYet, install() puts the content on disk first unless markOnDisk() came.
    StagedFile(std::filesystem::path part, std::filesystem::path record, std::string target,
               std::optional<std::filesystem::perms> permissions, OnDisk onDisk = OnDisk::Yes);
    ~StagedFile();
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Renames the staging file over the target in one step, keeping a replaced file's permission
    // bits, and removes the record; a file another program holds is waited for as renameOver
    // does, until `stop`. Errors (kind Disk): "yazma hatası: …" when the content could not be put
    // on disk, "dosya kullanımda: <target>" when a held file stayed held, "dosya oluşturulamadı:
    // rename <target>: …" (also for a staging file that another one replaced since it was
    // checked, which is left where it is). `replaced` says what becomes of the file it replaces
    // (renameOver).
    Status install(ReplacedFile replaced = ReplacedFile::Removed, const std::stop_token& stop = {});

    // The staging file, for flushStagingFile on another thread; then markOnDisk().
    const std::filesystem::path& file() const { return part; }
    void markOnDisk() { onDisk = OnDisk::Yes; }
    // The rename does not wait for the disk: the caller puts the target on disk afterwards.
    void leaveFlushToPass() { onDisk = OnDisk::WithPass; }

private:
    void release();

    std::filesystem::path part;
    std::filesystem::path record;
    std::string target;
    std::optional<std::filesystem::perms> permissions;
    OnDisk onDisk = OnDisk::Yes;
    std::optional<platform::FileIdentity> checked; // of the file at `part` when it was made
};

} // namespace vorn
