#pragma once

#include "core/common/result.h"
#include "core/updater/pass/update_pass.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// One file of a release folder.
struct ReleaseFile {
    std::string path;             // relative to the folder, "/" between the elements
    std::filesystem::path source; // where its content is read
    std::uintmax_t size = 0;      // bytes
};

// A release folder as the file list sees it.
struct ReleaseFolder {
    std::vector<ReleaseFile> files; // sorted by path, byte order
    // Passed over, one text each: links that lead out of the folder, broken links, link loops,
    // special files, and the server's own files at the top ("filelist.json", "filelist.json.sig",
    // "delete.txt", the folder of chunk indexes "vorn-chunks").
    std::vector<std::string> skipped;
    // Files the launcher could not keep in step, one text each: paths that its path guard refuses
    // or reads as another path, names that are not UTF-8, names Windows cannot hold
    // (windowsNameProblem), names of the launcher's staging files (".vorn-<12 hex>.part",
    // ".resume" and ".old", which every pass deletes), and the files it keeps at the top of the
    // game folder (".vorn-update.lock", ".vorn-release", ".vorn-digests", ".vorn-indexes" and the
    // hand-over's ".vorn-launcher.handover", ".vorn-launcher.started", ".vorn-launcher.lock").
    std::vector<std::string> refused;
};

// Walks `root` and every folder below it. Links are followed while they stay inside `root`.
// Fails when `root` is not a folder that can be read, and with "cannot read the folder <path>:
// <reason>" when a folder below it cannot be: its files left out would look removed.
Result<ReleaseFolder> walkReleaseFolder(const std::filesystem::path& root);

// Why Windows cannot hold a file at `path` ("/" or "\" between elements), for the first element
// with a character it does not allow in names (" * < > ? |), a control character or a final dot
// or space (dropped by Windows, so "x." would be the same file as "x"); empty when none has one.
std::string windowsNameProblem(std::string_view path);

// One path element in URL form: ASCII letters, digits and "-._~" stay, every other byte becomes
// "%XX" with upper-case hexadecimal digits.
std::string percentEncodeSegment(std::string_view segment);
// The base address, a "/" unless it ends with one, and every element of `path` percent-encoded.
std::string fileURL(std::string_view baseURL, std::string_view path);

// Called after each hashed file with the files and bytes done so far. It is called from the
// hashing threads, possibly from several at once.
using HashProgress = std::function<void(std::size_t filesDone, std::uint64_t bytesDone)>;

// Chunk indexes (core/updater/delta/chunk_index.h) by the SHA-256 of their file, 64 hexadecimal
// digits.
using ChunkIndexes = std::map<std::string, std::string>;

// Hashes every file of the folder on all cores and lists it under `baseURL`, in the folder's
// order. Fails, naming the file, when one cannot be read. With `indexes`, the files of
// chunkIndexMinFileSize bytes or more are also cut into chunks in the same read: their indexes
// are added to `indexes` and their entries name them, at chunkIndexPath below `baseURL`.
Result<FileList> listReleaseFolder(const ReleaseFolder& folder, std::string_view baseURL,
                                   const HashProgress& progress = {},
                                   ChunkIndexes* indexes = nullptr);

// The list as the launcher reads it: {"files": [{"name", "path", "url", "sha256"}, ...]} with an
// indent of two spaces and a final newline, and "chunk_index" after "sha256" in an entry that
// names one; with mirrors, "base_url" and "mirrors" (a list of addresses) before "files". The
// same list gives the same bytes.
std::string fileListJSON(const FileList& list);

} // namespace vorn
