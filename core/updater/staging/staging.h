#pragma once

#include "core/updater/staging/resume_record.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Staging: where a file is received before it replaces its target, and the clean-up of what cut
// transfers and earlier passes left. Every name a transfer stages is ".vorn-", 12 lower-case
// hexadecimal digits and a suffix, beside its target; nothing else in the game folder is ever
// removed as staging.
namespace vorn {

inline constexpr std::string_view stagingPrefix = ".vorn-";
inline constexpr std::size_t stagingDigits = 12;

// The staging names of one listed file: ".vorn-<12 hex>.part" holds the body as it arrives,
// ".vorn-<12 hex>.resume" the record that lets a later pass continue a cut transfer,
// ".vorn-<12 hex>.patch" the new file that a patch assembles (every chunk of it is checked
// against the chunk index again before a later pass keeps it). The digits are the start of the
// SHA-256 of the target's cleaned path, so every pass finds the same names for the same target.
struct StagingNames {
    std::filesystem::path part;
    std::filesystem::path record;
    std::filesystem::path patch;
};
// The digits a target's staging names share, worked out once: a pass looks at them for every entry
// in several steps, and each costs a digest.
struct StagingStem {
    std::array<char, stagingDigits> digits{};
    // The file name before its suffix: ".vorn-<12 hex>".
    std::string text() const;
};
StagingStem stagingStemFor(const std::string& cleanedPath);
StagingNames stagingNamesFor(const std::string& cleanedPath, const StagingStem& stem);
StagingNames stagingNamesFor(const std::string& cleanedPath);

// ".vorn-" and 12 lower-case hexadecimal digits, then ".part", ".resume", ".patch" or ".old": the
// names of the files a transfer stages, whether derived from the target or chosen at random, and
// of a replaced file that was in use and set aside (renameOver).
bool isStagingFileName(std::string_view name);

// 12 random lower-case hexadecimal digits. Safe on any thread.
std::string randomStagingDigits();

// A staging name with random digits in `folder`: a part file that no later pass will look for
// (Part), or a replaced file set aside (Aside, ".old").
enum class StagingKind { Part, Aside };
std::filesystem::path randomStagingName(const std::filesystem::path& folder, StagingKind kind);

// Creates a part file with a random name beside the target ("wbx": never an existing file, and
// never through a link). Null with errno set when none could be made.
std::FILE* createRandomStagingFile(const std::string& target, std::filesystem::path& stagingPath);

// Frees a staging name for a new file: a regular file or a link there (the link itself, never what
// it leads to) is removed, and anything else, such as a folder, is renamed aside to
// "<name>.<12 hex>.aside" beside it, which no pass uses, and reported on the log. False when the
// name could not be freed.
bool freeStagingName(const std::filesystem::path& name);

// Writes `record` (formatResumeRecord's text) over the resume record file `file` that `open`
// holds, which is made (freeStagingName, "wbx", unbuffered) when `open` is null. A record keeps its
// length as its transfer goes on, so one write from the start replaces it. False when the record
// could not be written; `open` then stays as it was or null.
bool rewriteResumeRecord(std::FILE*& open, const std::filesystem::path& file,
                         const std::string& record);

// What an earlier transfer left at a listed file's part and record names: the record, when one
// reads, and the size of the part file, when it is a regular file (a link is not followed).
struct StagingLeftovers {
    std::optional<ResumeRecord> record;
    std::optional<std::uint64_t> partSize;
};
StagingLeftovers lookAtStaging(const StagingNames& names);

// Removes what sits at the part and record names when it is a regular file; links and folders
// stay. The patch name is left to the patch.
void discardStaging(const StagingNames& names);
// Removes what sits at the patch name when it is a regular file.
void discardPatch(const StagingNames& names);

// A listed file's cleaned path and its stem; both null for an entry that is skipped.
struct StagingTarget {
    const std::string* path = nullptr;
    const StagingStem* stem = nullptr;
};
// Whether an earlier pass left staging files for a target.
enum class Leftovers { None, Found };

// The clean-up at the start of a pass: removes, in every folder of a target, the staging files
// (".vorn-<12 hex>.part" and ".patch"), resume records (".vorn-<12 hex>.resume") and replaced
// files set aside (".vorn-<12 hex>.old") that no target claims (what transfers left when their
// process ended, or what belongs to files no longer listed), and tells for each target whether
// files at its own staging names are there. Only regular files go, and nothing in a folder that,
// links followed, lies outside the working directory. Failures (a file set aside that is still in
// use) are passed over.
std::vector<Leftovers> cleanUpStaging(const std::vector<StagingTarget>& targets);

} // namespace vorn
