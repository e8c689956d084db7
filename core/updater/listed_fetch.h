#pragma once

#include "core/common/result.h"
#include "core/net/http_client.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace vorn {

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
