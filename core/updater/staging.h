#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vorn {

// Where a listed file is received before it replaces its target: ".vorn-<12 hex>.part" beside the
// target holds the body as it arrives, ".vorn-<12 hex>.resume" beside it the record that lets a
// later pass continue a cut transfer, ".vorn-<12 hex>.patch" the new file that a patch assembles
// (every chunk of it is checked against the chunk index again before a later pass keeps it). The
// digits are the start of the SHA-256 of the target's cleaned path, so every pass finds the same
// names for the same target.
struct StagingNames {
    std::filesystem::path part;
    std::filesystem::path record;
    std::filesystem::path patch;
};
StagingNames stagingNamesFor(const std::string& cleanedPath);

// ".vorn-" and 12 lower-case hexadecimal digits, then ".part", ".resume", ".patch" or ".old": the
// names of the files a transfer stages, whether derived from the target or (downloadFile) chosen
// at random, and of a replaced file that was in use and set aside (renameOver).
bool isStagingFileName(std::string_view name);

// What a cut transfer keeps about its part file.
struct ResumeRecord {
    std::string path;        // the target's cleaned path, only compared, never opened
    std::string url;         // the listed URL, byte for byte
    std::string sha256;      // the listed digest, byte for byte
    std::string validator;   // the server's strong ETag, or its Last-Modified; empty: neither
    std::uint64_t bytes = 0; // how many bytes at the start of the part file are the body's
};

// Records are at most this long; a longer file is no record.
inline constexpr std::size_t maxResumeRecordSize = std::size_t{16} * 1024;

// The record as text, always of the same length for the same fields:
//   vorn-resume 1\n path <path>\n url <url>\n sha256 <digest>\n validator <v>\n bytes <20 digits>\n
// (one line each; an empty validator leaves "validator " alone on its line). Nothing when a field
// holds a control character, the validator is not printable ASCII, or the text would pass
// maxResumeRecordSize.
std::optional<std::string> formatResumeRecord(const ResumeRecord& record);

// Reads exactly the format above; anything else (another version, order, a missing or extra line,
// a count that is not 20 digits, a control character) is no record.
std::optional<ResumeRecord> parseResumeRecord(std::string_view text);

// Reads a record file: nothing unless it is a regular file (a link is not followed) of at most
// maxResumeRecordSize bytes holding exactly one record.
std::optional<ResumeRecord> readResumeRecord(const std::filesystem::path& file);

// The validator that an If-Range may carry back: a strong ETag, else Last-Modified; the empty
// text when the answer has neither or it is not printable ASCII.
std::string strongValidator(const std::optional<std::string>& etag,
                            const std::optional<std::string>& lastModified);

// Removes what sits at the part and record names when it is a regular file; links and folders
// stay. The patch name is left to the patch.
void discardStaging(const StagingNames& names);
// Removes what sits at the patch name when it is a regular file.
void discardPatch(const StagingNames& names);

// Removes the staging files (".vorn-<12 hex>.part" and ".patch"), resume records
// (".vorn-<12 hex>.resume") and replaced files set aside (".vorn-<12 hex>.old") left behind in
// `folder`, except those whose file names are in `claimed` (the names a listed file of this folder
// would resume from). Only regular files go, and nothing when the folder, links followed, lies
// outside the working directory or does not exist. Failures (a file set aside that is still in use)
// are passed over. Returns the claimed names that were found.
std::set<std::string> removeLeftoverStagingFiles(const std::string& folder,
                                                 const std::set<std::string>& claimed = {});

} // namespace vorn
