#pragma once

#include "core/common/result.h"
#include "core/net/http_client.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>

namespace vorn {

// The SHA-256 digest of a file's whole content as 64 lower-case hexadecimal digits, or the empty
// text when the file cannot be opened or read to its end (a folder, for one).
std::string computeFileHash(const std::string& path);

struct DownloadOptions {
    // limits.maxBody does not apply: a body goes to disk, and the listed digest decides it.
    net::HttpLimits limits;
    // When given, the body's digest must equal it, letter case aside, or the target is kept.
    std::optional<std::string> expectedSha256;
};

// Replaces the file at `filePath` by the body of a GET of `fileURL`, creating missing folders on
// the way. Only a 200 answer is written. The body is staged in a temporary file beside the target
// (".vorn-<12 hexadecimal digits>.part") and hashed as it arrives; only a whole body that matches
// the expected digest, or without one is not empty, is flushed to disk and renamed over the target
// in one step. On every failure the target keeps its former content and the temporary file is
// gone. Errors: "sunucu hatası: 404 Not Found" for another status, "indirme hatası: …" when no
// answer's head arrived, "yazma hatası: …" when the body could not be received or stored whole,
// "dosya indirilemedi (0 byte yazıldı)" for an empty body that no digest vouches for. Blocks until
// done; one call at a time per client.
Status downloadFile(const std::string& fileURL, const std::string& filePath);
Status downloadFile(net::HttpClient& client, const std::string& fileURL,
                    const std::string& filePath, const DownloadOptions& options = {});

// Removes the staging files (".vorn-<12 hex>.part") and resume records (".vorn-<12 hex>.resume")
// that transfers into `folder` left behind, except those whose file names are in `claimed` (the
// names a listed file of this folder would resume from). Only regular files go, and nothing when
// the folder, links followed, lies outside the working directory or does not exist. Failures are
// passed over. Returns the claimed names that were found.
std::set<std::string> removeLeftoverStagingFiles(const std::string& folder,
                                                 const std::set<std::string>& claimed = {});

inline constexpr std::uint64_t unknownSize = std::numeric_limits<std::uint64_t>::max();

// How far one transfer has come. Written by the thread that runs it, read from any thread.
struct TransferCounters {
    std::atomic<bool> answered{false};  // the answer's head was accepted
    std::atomic<std::uint64_t> done{0}; // bytes of the file at hand, a resumed part included
    std::atomic<std::uint64_t> total{unknownSize}; // the whole file's size, when the server told it
};

// A listed file received whole into its staging file, flushed to disk and found to match the
// listed digest. It replaces its target only through install(); dropped without it, it removes
// the staging file and its resume record.
class StagedFile final {
public:
    StagedFile() = default;
    StagedFile(std::filesystem::path part, std::filesystem::path record, std::string target,
               std::optional<std::filesystem::perms> permissions);
    ~StagedFile();
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Renames the staging file over the target in one step, keeping a replaced file's permission
    // bits, and removes the record. Error: "dosya oluşturulamadı: rename <target>: …".
    Status install();

private:
    void discard();

    std::filesystem::path part;
    std::filesystem::path record;
    std::string target;
    std::optional<std::filesystem::perms> permissions;
};

// One listed file to fetch for the synchronisation pass.
struct ListedFetch {
    std::string url;    // requested as listed
    std::string path;   // the target, cleaned, relative to the working directory
    std::string sha256; // the listed digest; the whole file must match it, letter case aside
    net::HttpLimits limits;
    // Ends the transfer when set; its staging file and record are then removed.
    const std::atomic<bool>* cancel = nullptr;
    TransferCounters* counters = nullptr;
    // Called on the fetching thread whenever bytes arrived.
    std::function<void()> onProgress;
};

// Fetches a listed file into its staging file (see staging.h) without touching the target.
// When the staging file of an earlier pass is there with a record naming the same path, URL and
// digest, it is hashed again and continued with "Range: bytes=<n>-" and "If-Range: <validator>":
// a 206 whose Content-Range starts at n appends to it, a 416 whose Content-Range says the file
// has n bytes finds it whole, a 200 starts again from zero; a 206 that does not fit, or a whole
// file that does not match the digest, starts once again from zero with a plain request. Without
// a fitting record, the staging file goes. A fresh request takes only a 200. When the connection
// breaks in the body of an answer that carried a strong ETag or a Last-Modified, the staging file
// stays with its record (also rewritten every few MiB, for a process that is killed); on every
// other failure both go. Errors as downloadFile's.
Result<StagedFile> fetchListedFile(net::HttpClient& client, const ListedFetch& fetch);

} // namespace vorn
