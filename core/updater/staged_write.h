#pragma once

#include "core/common/result.h"
#include "core/updater/hashing_writer.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The steps that every transfer into a staging file shares, from checking the target to the
// rename over it. Errors carry the texts the player sees.
namespace vorn {

// "<operation> <path>: <the system's text for error>".
std::string fileErrorText(std::string_view operation, const std::string& path, int error);

// Checks the target as writing it in place would, once the answer is known to be a file: creates
// its folders, and refuses a folder or a file that cannot be opened for writing, unless only its
// use stands in the way (platform::isInUse: renameOver sets such a file aside). The target is not
// changed; the permission bits of an existing one are kept for its replacement.
Status prepareTarget(const std::string& target,
                     std::optional<std::filesystem::perms>& formerPermissions);

// Creates a staging file with a name of its own beside the target ("wbx": never an existing
// file, and never through a link). Null with errno set when none could be made.
std::FILE* createRandomStagingFile(const std::string& target, std::filesystem::path& stagingPath);

// Frees a staging name for a new file: a regular file or a link there (the link itself, never what
// it leads to) is removed, and anything else, such as a folder, is renamed aside to
// "<name>.<12 hex>.aside" beside it, which no pass uses, and reported on the log. False when the
// name could not be freed.
bool freeStagingName(const std::filesystem::path& name);

// Writes what is left of a body, checks that the file holds exactly the bytes the digest covers
// (bytes another writer added make it an error), puts the file on disk (unless `sync` is false:
// the caller then does it with syncStagingFile before the rename) and closes it; then the digest
// decides. On success `file` is closed and cleared; after an error it is the caller's to close.
Result<std::string> finishStagingFile(HashingWriter& writer, std::FILE*& file,
                                      const std::string& target, bool sync = true);

// Puts a closed staging file's content on disk. Safe on any thread. Error: "yazma hatası: …".
Status syncStagingFile(const std::filesystem::path& part, const std::string& target);

// The checks of a whole body of `size` bytes against the listed digest, if any.
Status checkDigest(const std::string& digest, std::uint64_t size,
                   const std::optional<std::string>& expected);

// Renames a staging file over its target in one step, giving it a replaced file's permissions.
// Where the target cannot be replaced because it is in use (on Windows: a running program, a
// loaded DLL, a file held open by another program), it is renamed aside to ".vorn-<12 hex>.old"
// in its folder, which Windows allows, and the staging file takes its place; the file set aside
// goes at once where nothing holds it, otherwise with the staging leftovers of a later pass. When
// that fails too, the target is as before and the error is the first rename's.
Status renameOver(const std::filesystem::path& part, const std::string& target,
                  const std::optional<std::filesystem::perms>& formerPermissions);

} // namespace vorn
