#pragma once

#include "core/net/http_client.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// What a check of a web server can find, in the order the summary lists them.
enum class FindingKind {
    UnreadableList,    // filelist.json is not served with 200 or is not a list the launcher reads
    Unreachable,       // a listed file (or delete.txt) answers with another status than 200
    RefusedPath,       // the launcher's path guard refuses the entry's path (among others, a
                       // name Windows cannot hold: windowsNameProblem): it is passed over
    DuplicatePath,     // another entry names the same file (letter case aside, as on Windows)
    FileAndFolder,     // a folder of another entry's path, or below another entry's file ("d"
                       // and "d/e.txt"): every pass fails on the later of the two
    MalformedDigest,   // not 64 lower-case hexadecimal digits: never current for the launcher
    DigestMismatch,    // the served content's digest differs from the listed one (deep check)
    SizeMismatch,      // the entry's listed size is not the served file's (its Content-Length, or
                       // with `deep` the bytes that arrived); the launcher refuses the file
    RefusedRemoval,    // a line of delete.txt that the launcher ignores
    RemovesListedFile, // delete.txt removes a listed file, which is then downloaded every start
    MissingSignature,  // filelist.json.sig is not served with 200
    BadSignature,      // the signature does not verify with the given public key
    BadChunkIndex,     // an entry's chunk index is not served with 200, is not an index, or is
                       // the index of another file; with `deep` also: its chunks are not those of
                       // the served content. The launcher then downloads the file whole.
    MirrorDiffers,     // a mirror the list names does not serve an entry's file with 200, serves
                       // another size (its Content-Length, or with `deep` the bytes that arrived)
                       // or, with `deep`, other content: the launcher then takes it elsewhere
};
inline constexpr std::size_t findingKindCount = 14;

// A short lower-case name of the kind, such as "unreachable".
std::string_view findingKindName(FindingKind kind);

struct Finding {
    FindingKind kind;
    std::string subject; // the path or file it is about
    std::string detail;  // what was seen
};

struct ServerCheckOptions {
    // Download every file and compare its digest with the listed one.
    bool deep = false;
    // When given, filelist.json.sig must be a valid signature by this key (base64).
    std::optional<std::string> publicKey;
    // Of every request. As in the launcher, the body bound applies to the lists and the
    // signature, never to a listed file.
    net::HttpLimits limits;
    // Called after each listed entry with the entries done and their number.
    std::function<void(std::size_t done, std::size_t total)> progress;
};

// Reads the server below `baseURL` as the launcher does: filelist.json, delete.txt (a 404 is
// no finding: the launcher then removes nothing) and every listed file. Each file is asked for
// with a GET that stops at the first piece of the body, or fetched whole and hashed as it arrives
// with `deep`; an entry's chunk index is fetched and read, and with `deep` its chunks compared
// with the served content's. Each mirror the list names is asked for every entry below the list's
// base the same way, its answer compared with the list's size and digest. Of two entries where
// one's path is a folder of the other's, the later one is reported (FileAndFolder): the pass fails
// there. Blocks; the findings come in the order they were found.
std::vector<Finding> checkServer(net::HttpClient& client, std::string_view baseURL,
                                 const ServerCheckOptions& options);

// The findings' number per kind, one line each, every kind listed.
std::string findingsTable(const std::vector<Finding>& findings);
// {"base_url": ..., "findings": [{"kind", "subject", "detail"}, ...], "counts": {kind: n}} with
// an indent of two spaces and a final newline.
std::string findingsJSON(std::string_view baseURL, const std::vector<Finding>& findings);

} // namespace vorn
