#include "core/launcher/file_removal.h"

#include "core/common/file_io.h"
#include "core/common/log.h"
#include "core/common/text.h"
#include "core/launcher/server_addresses.h"
#include "core/net/http_client.h"
#include "core/platform/file_ops.h"
#include "core/platform/paths.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace vorn {
namespace {

void removeListedPath(std::string_view line)
{
    // Removing a link removes the link, never what it leads to, so a listed link may lead anywhere.
    const auto path = cleanPathInsideWorkingDir(line, FinalLink::Keep);
    if (!path) {
        return;
    }
    const std::filesystem::path native = pathFromUtf8(*path);
    std::error_code error;
    (void)platform::fileStatus(native, error);
    // A path whose status cannot be read is dropped without a log line; a failed removal is
    // logged.
    if (error) {
        return;
    }
    platform::removePath(native, error);
    if (error) {
        logLine("Dosya silinemedi: " + *path + " - remove " + *path + ": " + error.message());
    } else {
        logLine("Dosya silindi: " + *path);
    }
}

} // namespace

void removeListedFiles(std::string_view list)
{
    while (!list.empty()) {
        const std::size_t end = list.find('\n');
        const std::string_view line = trimSpace(list.substr(0, end));
        // Without a further '\n' the rest becomes empty, which ends the loop after this line.
        list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        removeListedPath(line);
    }
}

void deleteFilesOnStartup()
{
    net::HttpClient client;
    deleteFilesOnStartup(client);
}

void deleteFilesOnStartup(net::HttpClient& client)
{
    net::HttpLimits limits;
    limits.total = std::chrono::seconds(5);
    limits.maxBody = std::uint64_t{8} * 1024 * 1024;
    // The first server that answers 200 serves the list; the others are not asked.
    for (std::string url : getServerBaseURLs()) {
        if (!url.ends_with('/')) {
            url += '/';
        }
        url += "delete.txt";
        if (auto answer = client.getText(url, limits); answer && answer->response.status == 200) {
            removeListedFiles(answer->body);
            return;
        }
    }
}

} // namespace vorn
