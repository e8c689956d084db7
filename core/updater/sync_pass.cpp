#include "core/updater/sync_pass.h"

#include "core/common/file_io.h"
#include "core/common/text.h"
#include "core/launcher/config.h"
#include "core/launcher/json_fields.h"
#include "core/launcher/server_addresses.h"
#include "core/platform/paths.h"
#include "core/updater/file_digest.h"
#include "core/updater/list_signature.h"
#include "core/updater/listed_fetch.h"
#include "core/updater/look_ahead.h"
#include "core/updater/staging.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

namespace vorn {
namespace {

Status readEntry(const json::Json& value, FileEntry& entry, const std::string& path)
{
    return json::readObject(value,
                            {json::field("name", entry.Name), json::field("path", entry.Path),
                             json::field("url", entry.URL), json::field("sha256", entry.SHA256)},
                            path);
}

// With a configured key, the list is used only when "<list>.sig" beside it is the operator's
// signature over the exact bytes received.
Status checkListSignature(net::HttpClient& client, const std::string& url, std::string_view body,
                          const std::string& publicKey)
{
    net::HttpLimits limits;
    limits.total = std::chrono::seconds(30);
    limits.maxBody = std::uint64_t{64} * 1024;
    auto signature = client.getText(url + ".sig", limits);
    if (!signature || signature->response.status != 200) {
        return Error{"filelist imzası bulunamadı"};
    }
    return verifyListSignature(body, signature->body, publicKey);
}

Result<FileList> fetchFileList(net::HttpClient& client, const std::string& url,
                               const net::HttpLimits& limits, const std::string& publicKey)
{
    // The status code is not examined: an error page that carries a list is a list.
    std::string body;
    bool headArrived = false;
    auto answer = client.get(
        url, limits,
        [&body](const net::HttpResponse&, std::string_view chunk) {
            body.append(chunk);
            return true;
        },
        [&headArrived](const net::HttpResponse&) {
            headArrived = true;
            return true;
        });
    // A body cut short is read as far as it came: its first value may be whole.
    if (!answer && (!headArrived || answer.error().text == net::bodyLimitText(limits.maxBody))) {
        return Error{"filelist alınamadı: " + answer.error().text};
    }
    if (!publicKey.empty()) {
        if (auto status = checkListSignature(client, url, body, publicKey); !status.ok()) {
            return status.error();
        }
    }
    auto parsed = parseFileList(body);
    if (!parsed) {
        return Error{"filelist JSON hatası: " + parsed.error().text};
    }
    return parsed;
}

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string fileNameOf(const std::filesystem::path& path)
{
    const std::u8string name = path.filename().u8string();
    return {reinterpret_cast<const char*>(name.data()), name.size()};
}

// What names the same file for this purpose: links inside resolved, letter case aside (a system
// may ignore it), so that two spellings of one file are never worked on at once.
std::string sameFileKey(const std::string& cleanedPath)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path path = fs::absolute(pathFromUtf8(cleanedPath), error);
    fs::path resolved = fs::weakly_canonical(path, error);
    if (error) {
        resolved = path.lexically_normal();
    }
    const std::u8string text = resolved.generic_u8string();
    return asciiLower(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

// Decides which entries may be hashed and fetched ahead: those whose file no earlier entry
// writes, and that lie neither in nor above an earlier entry's file. The others wait for their
// turn, when everything before them is done, exactly as if the list were worked through one by
// one.
std::vector<AheadEntry> planAhead(const std::vector<FileEntry>& files,
                                  const std::vector<std::optional<std::string>>& paths)
{
    std::vector<AheadEntry> plan(files.size());
    std::set<std::string> written;
    std::set<std::string> folders;
    std::set<std::string> stagingNames;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!paths[i]) {
            continue;
        }
        plan[i] = {*paths[i], files[i].URL, files[i].SHA256, false};
        const std::string key = sameFileKey(*paths[i]);
        std::vector<std::string> above;
        for (std::size_t slash = key.find('/', 1); slash != std::string::npos;
             slash = key.find('/', slash + 1)) {
            above.push_back(key.substr(0, slash));
        }
        const std::string staging = stagingNamesFor(*paths[i]).part.generic_string();
        bool free =
            !written.contains(key) && !folders.contains(key) && !stagingNames.contains(staging);
        for (const std::string& folder : above) {
            free = free && !written.contains(folder);
        }
        plan[i].ahead = free;
        written.insert(key);
        folders.insert(above.begin(), above.end());
        stagingNames.insert(staging);
    }
    return plan;
}

} // namespace

Result<FileList> parseFileList(std::string_view body)
{
    auto document = json::parseFirstValue(body);
    if (!document) {
        return document.error();
    }
    FileList list;
    if (auto status =
            json::readObject(*document, {json::field("files", list.Files, readEntry)}, "");
        !status.ok()) {
        return status.error();
    }
    return list;
}

Status updateFiles(const ProgressSetter& progress, const StatusSetter& setStatus,
                   const TransferProgressSetter& transferProgress)
{
    net::HttpClient client;
    return updateFiles(client, progress, setStatus, transferProgress);
}

Status updateFiles(net::HttpClient& client, const ProgressSetter& progress,
                   const StatusSetter& setStatus, const TransferProgressSetter& transferProgress,
                   std::uint64_t maxListSize)
{
    auto report = [&progress](double value) {
        if (progress) {
            progress(value);
        }
    };
    auto show = [&setStatus](const std::string& text) {
        if (setStatus) {
            setStatus(text);
        }
    };

    auto url = getServerFileListURL();
    if (!url) {
        return url.error();
    }
    net::HttpLimits limits;
    limits.maxBody = maxListSize;
    auto list = fetchFileList(client, *url, limits, launcherConfig().Server.FilelistPublicKey);
    if (!list) {
        return list.error();
    }
    const std::vector<FileEntry>& files = list->Files;

    std::vector<std::optional<std::string>> paths;
    paths.reserve(files.size());
    for (const FileEntry& entry : files) {
        paths.push_back(cleanPathInsideWorkingDir(entry.Path));
    }

    // Staging files and records that no listed file would resume from are what transfers cut off
    // with the process left behind, or belong to files no longer listed: they go.
    std::map<std::string, std::set<std::string>> claimed;
    for (const auto& path : paths) {
        if (path) {
            const StagingNames names = stagingNamesFor(*path);
            auto& folder = claimed[folderOf(*path)];
            folder.insert(fileNameOf(names.part));
            folder.insert(fileNameOf(names.record));
        }
    }
    std::set<std::pair<std::string, std::string>> kept; // folder and file name
    for (const auto& [folder, names] : claimed) {
        for (const std::string& name : removeLeftoverStagingFiles(folder, names)) {
            kept.emplace(folder, name);
        }
    }
    auto keptStaging = [&kept](const std::string& path) {
        const StagingNames names = stagingNamesFor(path);
        return kept.contains({folderOf(path), fileNameOf(names.part)}) ||
               kept.contains({folderOf(path), fileNameOf(names.record)});
    };

    std::vector<AheadEntry> plan = planAhead(files, paths);
    std::vector<bool> ahead(plan.size());
    for (std::size_t i = 0; i < plan.size(); ++i) {
        ahead[i] = plan[i].ahead;
    }
    net::HttpLimits transferLimits;
    LookAhead lookAhead(std::move(plan), client, transferLimits);

    const double count = static_cast<double>(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const FileEntry& entry = files[i];
        lookAhead.moveTo(i);
        report(static_cast<double>(i) / count);
        const auto& path = paths[i];
        if (!path) {
            continue;
        }
        show("Kontrol ediliyor: " + entry.Name);
        const std::string localHash = ahead[i] ? lookAhead.localDigest(i) : computeFileHash(*path);
        if (localHash == entry.SHA256) {
            show("Güncel: " + entry.Name);
            if (keptStaging(*path)) {
                discardStaging(stagingNamesFor(*path));
            }
            continue;
        }
        show("İndiriliyor: " + entry.Name);
        std::function<void(const TransferCounters&)> detail;
        if (transferProgress) {
            detail = [&](const TransferCounters& counters) {
                const std::uint64_t total = counters.total;
                transferProgress(
                    {entry.Name, i, files.size(), counters.done,
                     total == unknownSize ? std::nullopt : std::optional<std::uint64_t>(total)});
            };
        }
        Result<StagedFile> staged = Error{""};
        if (ahead[i]) {
            staged = lookAhead.transfer(i, detail);
        } else {
            TransferCounters counters;
            ProgressThrottle throttle(detail);
            ListedFetch fetch;
            fetch.url = entry.URL;
            fetch.path = *path;
            fetch.sha256 = entry.SHA256;
            fetch.limits = transferLimits;
            fetch.counters = &counters;
            fetch.onProgress = [&throttle, &counters] { throttle.update(counters); };
            staged = fetchListedFile(client, fetch);
            if (staged) {
                throttle.finish(counters);
            }
        }
        Status installed = staged ? staged->install() : Status(staged.error());
        if (!installed.ok()) {
            return Error{"indirme hatası (" + entry.Name + "): " + installed.error().text};
        }
        report(static_cast<double>(i + 1) / count);
    }
    report(1.0);
    return {};
}

} // namespace vorn
