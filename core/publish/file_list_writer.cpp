/*
 * Turns a release folder into the file list the launcher downloads. walkReleaseFolder collects the
 * files through FolderWalk and sets apart those that are skipped or refused. listReleaseFolder
 * then hashes the collected files on several threads, gives each its URL and hands any chunk
 * indexes back through the caller's map, and fileListJSON writes the result as text. A folder or
 * file that cannot be read ends the work with an error instead of a shorter list. Sorted paths and
 * a fixed order of keys keep the output the same for the same content.
 */
#include "core/publish/file_list_writer.h"

#include "core/common/text.h"
#include "core/common/work_sharing.h"
#include "core/platform/paths.h"
#include "core/updater/delta/chunk_index.h"
#include "core/updater/delta/index_store.h"
#include "core/updater/hashing/digest_cache.h"
#include "core/updater/hashing/file_digest.h"
#include "core/updater/install/launcher_handover.h"
#include "core/updater/list/release_guard.h"
#include "core/updater/pass/update_pass.h"
#include "core/updater/staging/staging.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <system_error>

namespace vorn {
namespace {

// The files the launcher keeps at the top of the game folder.
bool isLauncherFolderFile(std::string_view path)
{
    const std::string cache = std::string(digestCacheFileName);
    const std::string indexes = std::string(indexStoreFileName);
    // The digest cache and the index store each have a second name ending in ".new", which is
    // taken as well.
    for (const std::string& own :
         {std::string(passLockFileName), std::string(releaseFileName), cache, cache + ".new",
          indexes, indexes + ".new", std::string(setAsideRecordName), std::string(startMarkName),
          std::string(handoverLockName)}) {
        // The whole path is compared, so a file of the same name in a subfolder is not affected.
        if (path == own) {
            return true;
        }
    }
    return false;
}

namespace fs = std::filesystem;

// The launcher fetches these from the base address itself, so they are never game files.
constexpr std::array<std::string_view, 3> serverFiles = {"filelist.json", "filelist.json.sig",
                                                         "delete.txt"};

// Compares element by element and not as text: "/rel" is no parent of "/release/a", although the
// text begins the same. Both paths must be canonical, or a ".." or a link could hide where they
// lead. The root counts as inside itself.
bool isInside(const fs::path& root, const fs::path& target)
{
    auto t = target.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++t) {
        if (t == target.end() || *r != *t) {
            return false;
        }
    }
    return true;
}

// A name that fails here could not be listed faithfully, as fileListJSON replaces bytes that are
// not UTF-8.
bool isUtf8(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Char c = decodeUtf8(text, at);
        if (c.codePoint < 0) {
            return false;
        }
        at += c.size;
    }
    return true;
}

// Does one walk: construct it with a canonical root, call walk, look at failed, then take the
// result. The root has to be canonical because isInside and the loop check compare it with
// canonical paths.
class FolderWalk final {
public:
    explicit FolderWalk(fs::path canonicalRoot)
        : root(std::move(canonicalRoot))
        , ancestors{root}
    {
    }

    // A folder that cannot be read fails the whole walk: leaving its files out would make them
    // look removed from the release.
    void walk(const fs::path& folder, const std::string& prefix)
    {
        std::error_code error;
        fs::directory_iterator it(folder, error);
        // A failure deeper down also ends this loop, so the whole recursion unwinds at the first
        // one.
        for (; !error && !failure && it != fs::directory_iterator(); it.increment(error)) {
            visit(*it, prefix);
        }
        if (error) {
            fail(prefix, folder, error);
        }
    }

    // The first folder that could not be read, as an error text.
    const std::optional<std::string>& failed() const { return failure; }

    // Directory order is unspecified, so sorting is what makes two walks of the same folder agree.
    // The result is moved out, so call this once.
    ReleaseFolder take()
    {
        std::sort(result.files.begin(), result.files.end(),
                  [](const ReleaseFile& a, const ReleaseFile& b) { return a.path < b.path; });
        std::sort(result.skipped.begin(), result.skipped.end());
        std::sort(result.refused.begin(), result.refused.end());
        return std::move(result);
    }

private:
    // Sorts one entry into files, skipped or refused, or goes down into it. `path` stays the place
    // in the release, while `source` moves to a link's target: a linked file is listed under the
    // link's name and read from where it points.
    void visit(const fs::directory_entry& entry, const std::string& prefix)
    {
        const std::string name = entry.path().filename().string();
        const std::string path = prefix.empty() ? name : prefix + "/" + name;
        // Only the top level is meant: "docs/delete.txt" is listed like any other file.
        if (prefix.empty() &&
            std::find(serverFiles.begin(), serverFiles.end(), name) != serverFiles.end()) {
            result.skipped.push_back(path + ": the server's own file, not listed");
            return;
        }
        if (prefix.empty() && name == chunkIndexFolder) {
            result.skipped.push_back(path + ": the chunk indexes, not listed");
            return;
        }
        std::error_code error;
        fs::path source = entry.path();
        // Looks at the link itself; a status that follows links would never report one.
        fs::file_status status = entry.symlink_status(error);
        if (error) {
            // What an entry is cannot be told when its folder can be listed but not entered.
            fail(prefix, entry.path().parent_path(), error);
            return;
        }
        if (fs::is_symlink(status)) {
            fs::path target = fs::canonical(source, error);
            // The target may well exist here, so this counts as a failure and not as a broken
            // link.
            if (error == std::errc::permission_denied) {
                fail(path, source, error);
                return;
            }
            if (error) {
                result.skipped.push_back(path + ": broken link");
                return;
            }
            if (!isInside(root, target)) {
                result.skipped.push_back(path + ": link leads out of the folder, to " +
                                         target.string());
                return;
            }
            source = std::move(target);
            status = fs::status(source, error);
            if (error) {
                fail(path, source, error);
                return;
            }
        }
        if (fs::is_directory(status)) {
            const fs::path canonical = fs::canonical(source, error);
            if (error) {
                fail(path, source, error);
                return;
            }
            // Only the folders now being walked count. A link from "a/back" to "a" is a loop, but
            // a folder reached by two separate links is listed under both.
            if (std::find(ancestors.begin(), ancestors.end(), canonical) != ancestors.end()) {
                result.skipped.push_back(path + ": link loop");
                return;
            }
            ancestors.push_back(canonical);
            walk(source, path);
            // Keeps the list equal to the path from the root to the folder being walked.
            ancestors.pop_back();
        } else if (fs::is_regular_file(status)) {
            addFile(path, source);
        } else {
            result.skipped.push_back(path + ": not a regular file");
        }
    }

    // Keeps the first failure only. The root has an empty path, so its place on disk is named
    // instead.
    void fail(const std::string& path, const fs::path& folder, const std::error_code& error)
    {
        if (!failure) {
            failure = "cannot read the folder " + (path.empty() ? folder.string() : path) + ": " +
                      error.message();
        }
    }

    // The checks run in this order and the first that fails gives the reason, so a file is refused
    // at most once.
    void addFile(const std::string& path, const fs::path& source)
    {
        if (!isUtf8(path)) {
            result.refused.push_back(path + ": the name is not UTF-8");
            return;
        }
        if (std::string problem = windowsNameProblem(path); !problem.empty()) {
            result.refused.push_back(path + ": " + problem);
            return;
        }
        // Every pass removes such a file as a leftover of its own, then downloads it again.
        if (isStagingFileName(lastPathElement(path))) {
            result.refused.push_back(
                path + ": named like the launcher's staging files (.vorn-<12 hex digits>.part, "
                       ".resume, .patch or .old), which every update pass deletes: it would be "
                       "downloaded again at each one");
            return;
        }
        if (isLauncherFolderFile(path)) {
            result.refused.push_back(path + ": the name of a file the launcher keeps in the game "
                                            "folder for itself, which it would overwrite");
            return;
        }
        const auto cleaned = cleanPathInsideWorkingDir(path);
        if (!cleaned) {
            result.refused.push_back(path + ": the launcher's path guard refuses this path");
            return;
        }
        // The list must hold the very path the launcher will use, so one that its guard rewrites
        // is refused, not corrected.
        if (*cleaned != path) {
            result.refused.push_back(path + ": the launcher reads this path as " + *cleaned);
            return;
        }
        std::error_code error;
        const std::uintmax_t size = fs::file_size(source, error);
        // A size that cannot be had is put down as 0 and does not stop the walk.
        result.files.push_back({path, source, error ? 0 : size});
    }

    // Must stay declared before `ancestors`, which is initialised from it.
    fs::path root;
    // The folders being walked, to stop at a link back to one of them.
    std::vector<fs::path> ancestors;
    ReleaseFolder result;
    std::optional<std::string> failure;
};

} // namespace

Result<ReleaseFolder> walkReleaseFolder(const fs::path& root)
{
    std::error_code error;
    const fs::path canonical = fs::canonical(root, error);
    // When the path exists but is no folder, `error` is clear and the message ends without a
    // reason.
    if (error || !fs::is_directory(canonical, error)) {
        return Error{root.string() + ": not a folder" + (error ? ": " + error.message() : "")};
    }
    FolderWalk walk(canonical);
    walk.walk(canonical, "");
    if (walk.failed()) {
        return Error{*walk.failed()};
    }
    return walk.take();
}

// Checks the elements from left to right and reports the first fault. For "a/b." it takes "a" at 0
// to 1, then "b." at 2 to 4, and names "b" as the file it would become.
std::string windowsNameProblem(std::string_view path)
{
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
        const std::string_view name = path.substr(start, end - start);
        const std::string quoted = "\"" + std::string(name) + "\"";
        switch (windowsNameFault(name)) {
        case NameFault::ReservedCharacter:
            // This set has to include every character that windowsNameFault reports as reserved,
            // since the position found is used as an index unchecked.
            return "Windows cannot hold the name " + quoted + ": \"" +
                   name[name.find_first_of("\"*<>?|")] + "\" is not allowed in a name";
        case NameFault::ControlCharacter:
            return "Windows cannot hold the name " + quoted + ": it holds a control character";
        case NameFault::TrailingDotOrSpace:
            // For a name of only dots and spaces, npos + 1 wraps to 0 and the quoted remainder is
            // empty.
            return "Windows drops the final dot or space of " + quoted +
                   ": it would be the same file as \"" +
                   std::string(name.substr(0, name.find_last_not_of(". ") + 1)) + "\"";
        default:
            break;
        }
        start = end + 1;
    }
    return {};
}

// Works on bytes, so a space becomes "%20" and "é" in UTF-8 becomes "%C3%A9". A "/" is encoded
// too, which is why fileURL splits the path first, and so is "%": text already encoded would be
// encoded twice.
std::string percentEncodeSegment(std::string_view segment)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(segment.size());
    for (const char c : segment) {
        // Without the cast, a byte above 127 could be negative and index `digits` out of bounds.
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~';
        if (unreserved) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += digits[byte >> 4];
            encoded += digits[byte & 0x0f];
        }
    }
    return encoded;
}

// The base is taken as it stands and only the path is encoded: "a b/c.txt" adds "a%20b/c.txt".
std::string fileURL(std::string_view baseURL, std::string_view path)
{
    std::string url(baseURL);
    if (!url.ends_with('/')) {
        url += '/';
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find('/', start);
        // For the last element `end` is npos, and substr cuts the huge count to what is left.
        url += percentEncodeSegment(path.substr(start, end - start));
        if (end == std::string_view::npos) {
            break;
        }
        url += '/';
        start = end + 1;
    }
    return url;
}

Result<FileList> listReleaseFolder(const ReleaseFolder& folder, std::string_view baseURL,
                                   const HashProgress& progress, ChunkIndexes* indexes)
{
    const std::vector<ReleaseFile>& files = folder.files;
    // Sized before the threads start: each one writes only the slots of its own files, so no lock
    // is needed and the list keeps the folder's order.
    std::vector<std::string> digests(files.size());
    // The index of each file that gets one, written once all are read.
    std::vector<std::string> indexBytes(files.size());
    std::atomic<std::size_t> filesDone{0};
    std::atomic<std::uint64_t> bytesDone{0};
    std::mutex failureMutex;
    std::string failure; // guarded by failureMutex
    const bool hashed = shareAmongCores(files.size(), [&](std::size_t i) {
        // When indexFile gives nothing the digest stays empty, which the check below treats as a
        // failed read, just as for a file that is only hashed.
        if (indexes != nullptr && files[i].size >= chunkIndexMinFileSize) {
            // One read gives the digest and the chunks.
            if (auto index = indexFile(files[i].source.string(), {}, nullptr,
                                       WholeFileDigest::Compute, publishedSubChunkParams)) {
                digests[i] = hexDigits(index->fileDigest);
                indexBytes[i] = writeChunkIndex(*index);
            }
        } else {
            digests[i] = computeFileHash(files[i].source.string());
        }
        if (digests[i].empty()) {
            const std::lock_guard lock(failureMutex);
            // Several threads can fail; the last to get here is the one named.
            failure = files[i].path;
            return false;
        }
        // The new totals come from the additions themselves, not from a second read, so no two
        // calls report the same count. Calls can still arrive out of order, 5 before 4.
        const std::size_t count = ++filesDone;
        const std::uint64_t bytes = bytesDone += files[i].size;
        if (progress) {
            progress(count, bytes);
        }
        return true;
    });
    if (!hashed) {
        return Error{"cannot read " + failure};
    }
    FileList list;
    list.Files.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        // The texts go into the list's own arena, because the digests and URLs made here end with
        // this function.
        TextArena& texts = *list.Texts;
        FileEntry entry{texts.keep(lastPathElement(files[i].path)),
                        texts.keep(files[i].path),
                        texts.keep(fileURL(baseURL, files[i].path)),
                        texts.keep(digests[i]),
                        {},
                        static_cast<std::uint64_t>(files[i].size)};
        if (!indexBytes[i].empty()) {
            entry.ChunkIndex = texts.keep(fileURL(baseURL, chunkIndexPath(digests[i])));
            // Files with the same content have the same digest and share one index: the second
            // emplace changes nothing, and both entries name the same address.
            indexes->emplace(digests[i], std::move(indexBytes[i]));
        }
        list.Files.push_back(entry);
    }
    return list;
}

// ordered_json writes keys in the order they are added, so moving a line here changes the bytes of
// the list.
std::string fileListJSON(const FileList& list)
{
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (const FileEntry& entry : list.Files) {
        nlohmann::ordered_json item{{"name", entry.Name},
                                    {"path", entry.Path},
                                    {"url", entry.URL},
                                    {"sha256", entry.SHA256}};
        // An entry without a known size gets no "size" key at all.
        if (entry.Size) {
            item["size"] = *entry.Size;
        }
        if (!entry.ChunkIndex.empty()) {
            item["chunk_index"] = entry.ChunkIndex;
        }
        entries.push_back(std::move(item));
    }
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    if (!list.Servers.Mirrors.empty()) {
        document["base_url"] = list.Servers.BaseURL;
        document["mirrors"] = list.Servers.Mirrors;
    }
    document["files"] = std::move(entries);
    // Text that is not UTF-8 is written with replacement characters; the default handler would
    // throw.
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

} // namespace vorn
