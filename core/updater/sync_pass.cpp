#include "core/updater/sync_pass.h"

#include "core/launcher/config.h"
#include "core/launcher/json_fields.h"
#include "core/launcher/server_addresses.h"
#include "core/platform/paths.h"
#include "core/updater/list_signature.h"
#include "core/updater/transfer.h"

#include <chrono>
#include <optional>
#include <set>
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
    limits.maxBody = 64 * 1024;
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
                   const TransferProgressSetter& /*transferProgress*/)
{
    net::HttpClient client;
    return updateFiles(client, progress, setStatus);
}

Status updateFiles(net::HttpClient& client, const ProgressSetter& progress,
                   const StatusSetter& setStatus, std::uint64_t maxListSize)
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

    // A download cut off with the process (the window closed, the process killed) leaves its
    // temporary file behind; the next pass clears it away.
    std::set<std::string> folders;
    for (const FileEntry& entry : list->Files) {
        if (const auto path = cleanPathInsideWorkingDir(entry.Path)) {
            folders.insert(folderOf(*path));
        }
    }
    for (const std::string& folder : folders) {
        removeLeftoverStagingFiles(folder);
    }

    const std::vector<FileEntry>& files = list->Files;
    const double count = static_cast<double>(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const FileEntry& entry = files[i];
        report(static_cast<double>(i) / count);
        const auto path = cleanPathInsideWorkingDir(entry.Path);
        if (!path) {
            continue;
        }
        show("Kontrol ediliyor: " + entry.Name);
        if (computeFileHash(*path) == entry.SHA256) {
            show("Güncel: " + entry.Name);
            continue;
        }
        show("İndiriliyor: " + entry.Name);
        DownloadOptions options;
        options.limits = limits;
        options.expectedSha256 = entry.SHA256;
        if (auto status = downloadFile(client, entry.URL, *path, options); !status.ok()) {
            return Error{"indirme hatası (" + entry.Name + "): " + status.error().text};
        }
        report(static_cast<double>(i + 1) / count);
    }
    report(1.0);
    return {};
}

} // namespace vorn
