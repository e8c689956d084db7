#include "core/publish/server_check.h"

#include "core/common/text.h"
#include "core/net/content_range.h"
#include "core/platform/paths.h"
#include "core/publish/file_list_writer.h"
#include "core/updater/delta/chunk_index.h"
#include "core/updater/hashing/file_digest.h"
#include "core/updater/list/list_signature.h"
#include "core/updater/pass/update_pass.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace vorn {
namespace {

constexpr std::array<std::string_view, findingKindCount> kindNames = {
    "unreadable-list", "unreachable",         "refused-path",      "duplicate-path",
    "file-and-folder", "malformed-digest",    "digest-mismatch",   "size-mismatch",
    "refused-removal", "removes-listed-file", "missing-signature", "bad-signature",
    "bad-chunk-index", "mirror-differs"};

// Appends the name without encoding it, which suits the fixed file names used here; paths out of a
// release go through fileURL instead.
std::string besideBase(std::string_view baseURL, std::string_view name)
{
    std::string url(baseURL);
    if (!url.ends_with('/')) {
        url += '/';
    }
    return url + std::string(name);
}

// Which letters a digest may use: the launcher compares a listed digest as text with the
// lower-case one it computes.
enum class HexLetters { LowerCaseOnly, EitherCase };

bool isHexDigest(std::string_view digest, HexLetters letters)
{
    if (digest.size() != 64) {
        return false;
    }
    for (const char c : digest) {
        const bool digit = c >= '0' && c <= '9';
        const bool lower = c >= 'a' && c <= 'f';
        const bool upper = c >= 'A' && c <= 'F';
        if (!digit && !lower && !(upper && letters == HexLetters::EitherCase)) {
            return false;
        }
    }
    return true;
}

struct Probe {
    bool answered = false; // a status arrived
    long status = 0;
    std::string detail; // the status text, or the transport error
    std::string digest; // of the whole body, when it was hashed
    // Of a 200's body: the bytes that arrived when it was hashed, else its Content-Length.
    std::optional<std::uint64_t> size;
    // With an index given: the chunks of the body cut as the index says, their lengths and digests.
    std::vector<ChunkRecord> chunks;
};

// A GET that stops at the first piece of the body unless `hash` asks for all of it, which is then
// also cut into chunks as `index` says, when given. A transfer that our own sink stopped after
// the status arrived counts as answered.
Probe probe(net::HttpClient& client, const std::string& url, const net::HttpLimits& limits,
            bool hash, const ChunkIndex* index = nullptr)
{
    Probe result;
    Sha256 sha;
    std::optional<ChunkCutter> cutter;
    auto chunkSha = std::make_unique<Sha256>();
    ChunkRecord current;
    const ChunkCutter::Sink sink{[&](std::string_view bytes) {
                                     chunkSha->update(bytes);
                                     current.length += static_cast<std::uint32_t>(bytes.size());
                                 },
                                 [&] {
                                     (void)chunkSha->finish(current.digest);
                                     result.chunks.push_back(current);
                                     current = {};
                                     chunkSha = std::make_unique<Sha256>();
                                 }};
    if (index != nullptr) {
        cutter.emplace(index->params);
    }
    bool stoppedHere = false;
    std::uint64_t received = 0;
    net::HttpResponse seen;
    auto answer =
        client.get(url, limits, [&](const net::HttpResponse& response, std::string_view chunk) {
            seen = response;
            if (!hash || response.status != 200) {
                stoppedHere = true;
                return false;
            }
            sha.update(chunk);
            received += chunk.size();
            if (cutter) {
                cutter->feed(chunk, sink);
            }
            return true;
        });
    if (cutter) {
        cutter->finish(sink);
    }
    if (answer) {
        seen = *answer;
    } else if (!stoppedHere) {
        result.detail = answer.error().text;
        return result;
    }
    result.answered = true;
    result.status = seen.status;
    result.detail = seen.statusText();
    if (hash && seen.status == 200 && answer) {
        result.digest = sha.hex();
        result.size = received;
    } else if (!hash && seen.status == 200) {
        if (const auto length = seen.header("Content-Length")) {
            result.size = net::readCount(*length);
        }
    }
    return result;
}

// The entry's chunk index, read and checked against the entry's digest; the problem when it is
// not usable.
Result<ChunkIndex> fetchChunkIndex(net::HttpClient& client, const FileEntry& entry,
                                   const net::HttpLimits& limits)
{
    net::HttpLimits indexLimits = limits;
    indexLimits.maxBody = maxChunkIndexSize;
    const std::string url(entry.ChunkIndex);
    auto answer = client.getText(url, indexLimits);
    if (!answer) {
        return Error{url + ": " + answer.error().text};
    }
    if (answer->response.status != 200) {
        return Error{url + ": " + answer->response.statusText()};
    }
    auto index = readChunkIndex(answer->body);
    if (!index) {
        return Error{url + ": " + index.error().text};
    }
    if (hexDigits(index->fileDigest) != asciiLower(entry.SHA256)) {
        return Error{url + ": the index of another file (" + hexDigits(index->fileDigest) + ")"};
    }
    return index;
}

// Where the served content's chunks differ from the index's; empty when they agree.
std::string chunkDifference(const ChunkIndex& index, const std::vector<ChunkRecord>& served)
{
    // The common part is compared first, so the message names the first chunk that differs,
    // counted from 0. The counts matter only when that part agrees: 3 chunks in the index and 2
    // equal ones served give the second message.
    for (std::size_t i = 0; i < std::min(index.chunks.size(), served.size()); ++i) {
        if (index.chunks[i].length != served[i].length ||
            index.chunks[i].digest != served[i].digest) {
            return "chunk " + std::to_string(i) + " of the index is not the served file's";
        }
    }
    if (index.chunks.size() != served.size()) {
        return "the index has " + std::to_string(index.chunks.size()) +
               " chunks, the served file " + std::to_string(served.size());
    }
    return {};
}

// Finds a listed path that is a folder of `path`, or one that `path` is a folder of, among the
// earlier entries: the launcher cannot have a file and a folder of one name, so every pass
// fails on the later entry. `key` is the path lowered; its folders are then noted.
void fileAndFolder(const std::string& key, const std::string& path,
                   const std::map<std::string, std::string>& listed,
                   std::map<std::string, std::string>& folders,
                   const std::function<void(std::string)>& found)
{
    // This covers the order "data/x.pak", then "data": the first entry noted "data" as a folder,
    // and the second now asks for a file of that name.
    if (const auto below = folders.find(key); below != folders.end()) {
        found("a folder of " + below->second +
              ": the launcher cannot put a file there, and every pass fails on this entry");
    }
    bool reported = false;
    // Visits each folder of the key, shortest first: "a/b/c" gives "a" and "a/b". This covers the
    // other order, where "a" was listed as a file before.
    for (std::size_t slash = key.find('/'); slash != std::string::npos;
         slash = key.find('/', slash + 1)) {
        const std::string folder = key.substr(0, slash);
        if (const auto file = listed.find(folder); file != listed.end() && !reported) {
            found(file->second +
                  " is listed as a file: the launcher cannot make it a folder, and every pass "
                  "fails on this entry");
            // One finding for an entry is enough even if both "a" and "a/b" are listed as files,
            // but the loop goes on so that the remaining folders are noted.
            reported = true;
        }
        // emplace keeps the path that named the folder first, which is the one shown in a later
        // message.
        folders.emplace(folder, path);
    }
}

// One check of a server: what every step reads, and the findings in the order they were found.
struct ServerCheck {
    net::HttpClient& client;
    std::string_view baseURL;
    const ServerCheckOptions& options;
    std::vector<Finding> findings;
    ListServers servers; // of the list read

    void add(FindingKind kind, std::string subject, std::string detail)
    {
        findings.push_back({kind, std::move(subject), std::move(detail)});
    }
};

struct ServedList {
    std::string body; // as served, for the signature
    FileList list;
};

// filelist.json as the launcher reads it; empty when there is no list to check the rest against.
std::optional<ServedList> readServedList(ServerCheck& check)
{
    auto answer =
        check.client.getText(besideBase(check.baseURL, "filelist.json"), check.options.limits);
    if (!answer) {
        check.add(FindingKind::UnreadableList, "filelist.json", answer.error().text);
        return std::nullopt;
    }
    if (answer->response.status != 200) {
        // The launcher reads the body whatever the status, so the entries are still checked.
        check.add(FindingKind::UnreadableList, "filelist.json", answer->response.statusText());
    }
    auto parsed = parseFileList(answer->body);
    if (!parsed) {
        check.add(FindingKind::UnreadableList, "filelist.json", parsed.error().text);
        return std::nullopt;
    }
    return ServedList{std::move(answer->body), std::move(parsed).value()};
}

void checkSignature(ServerCheck& check, std::string_view listBody, const std::string& publicKey)
{
    auto signature =
        check.client.getText(besideBase(check.baseURL, "filelist.json.sig"), check.options.limits);
    if (!signature) {
        check.add(FindingKind::MissingSignature, "filelist.json.sig", signature.error().text);
    } else if (signature->response.status != 200) {
        check.add(FindingKind::MissingSignature, "filelist.json.sig",
                  signature->response.statusText());
    } else if (auto verified = verifyListSignature(listBody, signature->body, publicKey);
               !verified.ok()) {
        check.add(FindingKind::BadSignature, "filelist.json.sig", verified.error().text);
    }
}

// Windows compares file names without regard to letter case, so the keys are lowered.
struct ListedPaths {
    std::map<std::string, std::string> files;   // each listed path
    std::map<std::string, std::string> folders; // each folder of a listed path, and that path
};

// Two entries for one file, or a file where another entry needs a folder; `path` is then noted.
void checkPathClash(ServerCheck& check, const std::string& subject, const std::string& path,
                    ListedPaths& listed)
{
    const std::string key = lowerCaseText(path);
    const auto [first, fresh] = listed.files.emplace(key, path);
    if (!fresh) {
        check.add(FindingKind::DuplicatePath, subject, "the same file as " + first->second);
    }
    fileAndFolder(key, path, listed.files, listed.folders, [&](std::string detail) {
        check.add(FindingKind::FileAndFolder, subject, std::move(detail));
    });
}

void checkDigestForm(ServerCheck& check, const std::string& subject, const FileEntry& entry)
{
    if (isHexDigest(entry.SHA256, HexLetters::LowerCaseOnly)) {
        return;
    }
    check.add(FindingKind::MalformedDigest, subject,
              isHexDigest(entry.SHA256, HexLetters::EitherCase)
                  ? "upper-case digits: the launcher downloads the file at every pass"
                  : "\"" + std::string(entry.SHA256) + "\" is not 64 hexadecimal digits");
}

// The entry's chunk index when it names one and that one is usable.
std::optional<ChunkIndex> usableChunkIndex(ServerCheck& check, const std::string& subject,
                                           const FileEntry& entry)
{
    if (entry.ChunkIndex.empty()) {
        return std::nullopt;
    }
    auto fetched = fetchChunkIndex(check.client, entry, check.options.limits);
    if (!fetched) {
        check.add(FindingKind::BadChunkIndex, subject, fetched.error().text);
        return std::nullopt;
    }
    return std::move(fetched).value();
}

// Whether the entry's file is served, and with `deep` whether it is the listed content and
// the index's chunks are its chunks.
void checkServedFile(ServerCheck& check, const std::string& subject, const FileEntry& entry,
                     const std::optional<ChunkIndex>& index)
{
    const bool deep = check.options.deep;
    // The launcher bounds the list's body, never a listed file's: it goes to disk.
    net::HttpLimits fileLimits = check.options.limits;
    fileLimits.maxBody = 0;
    const std::string url(entry.URL);
    const Probe answer = probe(check.client, url, fileLimits, deep, index ? &*index : nullptr);
    if (!answer.answered || answer.status != 200) {
        check.add(FindingKind::Unreachable, subject,
                  url + ": " + (answer.detail.empty() ? "no answer" : answer.detail));
        return;
    }
    if (entry.Size && answer.size && *entry.Size != *answer.size) {
        check.add(FindingKind::SizeMismatch, subject,
                  "listed " + std::to_string(*entry.Size) + " bytes, served " +
                      std::to_string(*answer.size));
    }
    if (deep && isHexDigest(entry.SHA256, HexLetters::EitherCase) &&
        asciiLower(entry.SHA256) != answer.digest) {
        check.add(FindingKind::DigestMismatch, subject,
                  "listed " + std::string(entry.SHA256) + ", served " + answer.digest);
    } else if (deep && index) {
        if (const std::string difference = chunkDifference(*index, answer.chunks);
            !difference.empty()) {
            check.add(FindingKind::BadChunkIndex, subject,
                      std::string(entry.ChunkIndex) + ": " + difference);
        }
    }
}

// Whether every mirror serves the entry's file as listed. Chunks are not compared: an index is
// read from the list's own server only.
void checkMirrors(ServerCheck& check, const std::string& subject, const FileEntry& entry)
{
    const std::vector<std::string> sources = sourcesOf(check.servers, entry.URL);
    if (sources.size() < 2) {
        return;
    }
    const bool deep = check.options.deep;
    net::HttpLimits fileLimits = check.options.limits;
    fileLimits.maxBody = 0;
    for (std::size_t i = 1; i < sources.size(); ++i) {
        const std::string& url = sources[i];
        const Probe answer = probe(check.client, url, fileLimits, deep);
        if (!answer.answered || answer.status != 200) {
            check.add(FindingKind::MirrorDiffers, subject,
                      url + ": " + (answer.detail.empty() ? "no answer" : answer.detail));
        } else if (entry.Size && answer.size && *entry.Size != *answer.size) {
            check.add(FindingKind::MirrorDiffers, subject,
                      url + ": listed " + std::to_string(*entry.Size) + " bytes, served " +
                          std::to_string(*answer.size));
        } else if (deep && isHexDigest(entry.SHA256, HexLetters::EitherCase) &&
                   asciiLower(entry.SHA256) != answer.digest) {
            check.add(FindingKind::MirrorDiffers, subject,
                      url + ": listed " + std::string(entry.SHA256) + ", served " + answer.digest);
        }
    }
}

void checkEntry(ServerCheck& check, const std::string& subject, const FileEntry& entry,
                ListedPaths& listed)
{
    const auto path = cleanPathInsideWorkingDir(entry.Path);
    if (!path) {
        const std::string problem = windowsNameProblem(entry.Path);
        check.add(FindingKind::RefusedPath, subject,
                  "the launcher passes over this entry" + (problem.empty() ? "" : ": " + problem));
        return;
    }
    checkPathClash(check, subject, *path, listed);
    checkDigestForm(check, subject, entry);
    const std::optional<ChunkIndex> index = usableChunkIndex(check, subject, entry);
    checkServedFile(check, subject, entry, index);
    checkMirrors(check, subject, entry);
}

// Every entry in the list's order; the listed paths, for the check of delete.txt.
std::map<std::string, std::string> checkEntries(ServerCheck& check, const FileList& list)
{
    ListedPaths listed;
    const std::size_t total = list.Files.size();
    for (std::size_t i = 0; i < total; ++i) {
        const FileEntry& entry = list.Files[i];
        const std::string subject =
            entry.Path.empty() ? "entry " + std::to_string(i + 1) : std::string(entry.Path);
        checkEntry(check, subject, entry, listed);
        if (check.options.progress) {
            check.options.progress(i + 1, total);
        }
    }
    return std::move(listed.files);
}

void checkRemovalLines(ServerCheck& check, std::string_view text,
                       const std::map<std::string, std::string>& listedFiles)
{
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trimSpace(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const auto path = cleanPathInsideWorkingDir(line);
        if (!path) {
            check.add(FindingKind::RefusedRemoval, std::string(line),
                      "the launcher ignores this line of delete.txt");
        } else if (auto found = listedFiles.find(lowerCaseText(*path));
                   found != listedFiles.end()) {
            check.add(FindingKind::RemovesListedFile, std::string(line),
                      "filelist.json lists " + found->second +
                          ": removed at every start and downloaded again");
        }
    }
}

void checkRemovals(ServerCheck& check, const std::map<std::string, std::string>& listedFiles)
{
    auto removals =
        check.client.getText(besideBase(check.baseURL, "delete.txt"), check.options.limits);
    if (!removals) {
        check.add(FindingKind::Unreachable, "delete.txt", removals.error().text);
    } else if (removals->response.status != 200 && removals->response.status != 404) {
        check.add(FindingKind::Unreachable, "delete.txt", removals->response.statusText());
    } else if (removals->response.status == 200) {
        checkRemovalLines(check, removals->body, listedFiles);
    }
}

} // namespace

std::string_view findingKindName(FindingKind kind)
{
    // at() throws for a value outside the table, where plain indexing would read past its end.
    return kindNames.at(static_cast<std::size_t>(kind));
}

std::vector<Finding> checkServer(net::HttpClient& client, std::string_view baseURL,
                                 const ServerCheckOptions& options)
{
    ServerCheck check{client, baseURL, options, {}, {}};
    const std::optional<ServedList> served = readServedList(check);
    if (!served) {
        return std::move(check.findings);
    }
    if (options.publicKey) {
        checkSignature(check, served->body, *options.publicKey);
    }
    check.servers = served->list.Servers;
    const std::map<std::string, std::string> listedFiles = checkEntries(check, served->list);
    checkRemovals(check, listedFiles);
    return std::move(check.findings);
}

// Prints one row for each kind, zeros included, so two tables can be compared line by line.
std::string findingsTable(const std::vector<Finding>& findings)
{
    std::array<std::size_t, findingKindCount> counts{};
    for (const Finding& finding : findings) {
        ++counts.at(static_cast<std::size_t>(finding.kind));
    }
    std::string table;
    auto row = [&table](std::string_view name, const std::string& count) {
        std::array<char, 64> line{};
        // The precision bounds the read, since a string_view need not end in a null character. A
        // row is 22 columns for the name, 6 for the count and a line end, 29 characters in all,
        // which leaves room in the 64; longer text would be cut, not overrun.
        std::snprintf(line.data(), line.size(), "%-22.*s%6s\n", static_cast<int>(name.size()),
                      name.data(), count.c_str());
        table += line.data();
    };
    row("finding", "count");
    for (std::size_t kind = 0; kind < findingKindCount; ++kind) {
        row(kindNames.at(kind), std::to_string(counts.at(kind)));
    }
    row("total", std::to_string(findings.size()));
    return table;
}

std::string findingsJSON(std::string_view baseURL, const std::vector<Finding>& findings)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    nlohmann::ordered_json counts = nlohmann::ordered_json::object();
    for (const std::string_view name : kindNames) {
        // Filled with zeros beforehand, so a reader finds each kind in the counts, in the order of
        // the table, even when nothing was found.
        counts[std::string(name)] = 0;
    }
    for (const Finding& finding : findings) {
        const std::string name(findingKindName(finding.kind));
        list.push_back(nlohmann::ordered_json{
            {"kind", name}, {"subject", finding.subject}, {"detail", finding.detail}});
        // The name comes from the same table as the keys above, so the entry is already there to
        // be raised.
        counts[name] = counts[name].get<int>() + 1;
    }
    const nlohmann::ordered_json document{
        {"base_url", std::string(baseURL)}, {"findings", std::move(list)}, {"counts", counts}};
    // Subjects and details can quote paths and list text from the server; bytes that are not UTF-8
    // are replaced, so they do not make the dump throw.
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

} // namespace vorn
