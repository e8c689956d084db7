#pragma once

#include "core/common/result.h"
#include "core/common/text_arena.h"
#include "core/net/http_client.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// One file the server's list keeps in step. Its texts are views: of the list's TextArena for an
// entry of a FileList, or of texts that outlive the entry for one made by hand.
struct FileEntry {
    std::string_view Name;   // shown in status texts only, never used as a path
    std::string_view Path;   // relative to the working directory
    std::string_view URL;    // absolute, used as listed
    std::string_view SHA256; // 64 lower-case hexadecimal digits
    // The address of the file's chunk index ("chunk_index", chunk_index.h), empty when the entry
    // names none or names it with another type than a text: the file is then fetched whole.
    std::string_view ChunkIndex{};
    // The file's size in bytes ("size"), which bounds every body fetched for it; none when the
    // entry names none or names it with another value than a whole number of bytes.
    std::optional<std::uint64_t> Size{};
};

// The longest body fetched, and the longest part kept, for an entry that lists no size.
inline constexpr std::uint64_t maxUnlistedFileSize = std::uint64_t{64} << 30;

// The most bytes the entry's file may have: its listed size, or maxUnlistedFileSize.
inline std::uint64_t largestSizeOf(const FileEntry& entry)
{
    return entry.Size.value_or(maxUnlistedFileSize);
}

// The address a list's files were published under ("base_url") and other servers that serve the
// same tree ("mirrors"), each as listed, viewing the list's texts. Hints that older launchers
// ignore: a value of another type is left out rather than failing the list.
struct ListServers {
    std::string_view BaseURL{};
    std::vector<std::string_view> Mirrors{};
};

// The server's file list ("filelist.json").
struct FileList {
    // Their texts are kept in `Texts`, which copies of the list share.
    std::vector<FileEntry> Files;
    std::shared_ptr<TextArena> Texts = std::make_shared<TextArena>();
    // The release number that `vorn-publish sign` puts in a signed list ("release"); 0 when the
    // list has none (or a negative one).
    std::int64_t Release = 0;
    // When `vorn-publish sign --expires` signed it ("signed") and until when it may be used
    // ("expires"), in seconds since 1970 UTC; 0 when the list has none (or a negative one).
    std::int64_t Signed = 0;
    std::int64_t Expires = 0;
    ListServers Servers{};
};

// The addresses a listed `url` may be fetched from, itself first: one that starts with the list's
// base (read as ending with "/") may also come from every mirror under the same relative path;
// one outside it only from its own address. A mirror that is not an http or https address is
// left out. The n-th address is always the n-th server's, so that a place names one server.
std::vector<std::string> sourcesOf(const ListServers& servers, std::string_view url);

// Whether `url` starts with "http://" or "https://", in any letter case, and goes on after it.
bool isWebAddress(std::string_view url);

// Reads the first JSON value of a list document; keys match without regard to letter case (an
// exact match preferred), null leaves a field empty, and a value of another type fails it all.
Result<FileList> parseFileList(std::string_view body);

// The longest file list accepted, in bytes.
inline constexpr std::uint64_t maxFileListSize = std::uint64_t{64} * 1024 * 1024;

// Fetches and reads the list at `url` whatever the answer's status; only its first JSON value is
// read, also from a body cut short after it. With `publicKey` set, "<url>.sig" must be the
// operator's signature over the exact bytes received. Errors: "filelist alınamadı: …" (kind
// Network, TooLarge past `limits.maxBody`, Cancelled through `request.cancel`, Stalled for a
// server that stopped sending or sends too slowly, also in the body), the signature's
// texts (kind Signature), "filelist JSON hatası: …" (kind List).
Result<FileList> fetchFileList(net::HttpGetter& client, const std::string& url,
                               const net::HttpLimits& limits, const std::string& publicKey,
                               const net::HttpRequestOptions& request = {});

// What the caller asks of a list beyond being read, such as a signed list's release; its error
// refuses the list.
using ListAcceptance = std::function<Status(const FileList&)>;

// Asks each address in turn: the first whose answer is 200 with a list that reads (with
// `publicKey`, carries the operator's signature) and that `accept` takes serves. When none does,
// the first address's result stands, as fetchFileList gives it and `accept` judges it; a stop
// ends the asking at once.
Result<FileList> fetchFileListFromFirst(net::HttpGetter& client,
                                        const std::vector<std::string>& urls,
                                        const net::HttpLimits& limits, const std::string& publicKey,
                                        const net::HttpRequestOptions& request = {},
                                        const ListAcceptance& accept = {});

} // namespace vorn
