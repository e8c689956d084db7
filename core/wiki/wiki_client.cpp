#include "core/wiki/wiki_client.h"

#include "core/common/file_io.h"
#include "core/wiki/wiki_text.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

namespace vorn {

WikiClient::WikiClient(std::chrono::milliseconds limit)
{
    // Applies to each request, not to a whole load: a page with three pictures makes four
    // requests, each with this limit of its own.
    limits.total = limit;
}

void WikiClient::setCaFile(std::string pemFile)
{
    const std::lock_guard lock(mutex);
    client.setCaFile(std::move(pemFile));
}

Result<net::HttpResponse> WikiClient::get(const std::string& url, const net::BodySink& sink)
{
    const std::lock_guard lock(mutex);
    return client.get(url, limits, sink);
}

bool fetchPicture(WikiClient& client, const std::string& url, const std::string& fileName)
{
    std::ofstream file;
    bool created = false;
    const auto response = client.get(url, [&](const net::HttpResponse& r, std::string_view chunk) {
        if (r.status != 200) {
            return false;
        }
        // The file is opened at the first piece of a 200 body, so an answer such as 404 leaves a
        // picture already stored under this name as it was.
        if (!created) {
            file.open(systemPath(pathFromUtf8(fileName)), std::ios::binary | std::ios::trunc);
            if (!file) {
                return false;
            }
            created = true;
        }
        file.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        return file.good();
    });
    if (created) {
        return true;
    }
    if (!response || response->status != 200) {
        return false;
    }
    // A 200 answer with an empty body calls no sink; its file is empty.
    file.open(systemPath(pathFromUtf8(fileName)), std::ios::binary | std::ios::trunc);
    return file.is_open();
}

std::optional<std::string> fetchPictureBytes(WikiClient& client, const std::string& url,
                                             const std::string& fileName)
{
    // Download and reading back form one step, because another download to the same name would
    // truncate the file between them.
    return client.inOneTurn([&]() -> std::optional<std::string> {
        if (!fetchPicture(client, url, fileName)) {
            return std::nullopt;
        }
        std::ifstream file(systemPath(pathFromUtf8(fileName)), std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        // An empty file is a valid result and gives an empty string; nullopt means that the
        // download, the opening or the reading failed.
        if (!file.is_open() || file.bad()) {
            return std::nullopt;
        }
        return bytes;
    });
}

namespace {

// "wiki.txt" below one base address: its body, or the text the window shows.
Result<std::string> fetchWikiText(WikiClient& client, const std::string& baseURL)
{
    std::string body;
    long answeredStatus = 0;
    const auto response =
        client.get(wikiURL(baseURL), [&](const net::HttpResponse& r, std::string_view chunk) {
            answeredStatus = r.status;
            if (r.status != 200) {
                return false;
            }
            body.append(chunk);
            return true;
        });
    if (!response) {
        if (answeredStatus == 0) {
            return Error{"Wiki indirilemedi: " + response.error().text};
        }
        if (answeredStatus != 200) {
            return Error{"Sunucu hatası: " + std::to_string(answeredStatus)};
        }
        return Error{"Wiki okunamadı: " + response.error().text};
    }
    if (response->status != 200) {
        return Error{"Sunucu hatası: " + std::to_string(response->status)};
    }
    return body;
}

} // namespace

Result<LoadedWiki> loadWiki(WikiClient& client, const std::string& baseURL)
{
    return loadWiki(client, baseURL.empty() ? std::vector<std::string>{}
                                            : std::vector<std::string>{baseURL});
}

Result<LoadedWiki> loadWiki(WikiClient& client, const std::vector<std::string>& baseURLs)
{
    if (baseURLs.empty() || baseURLs.front().empty()) {
        return Error{"Sunucu URL'si bulunamadı!"};
    }
    // The first server that answers 200 serves the page and its pictures; when none does, the
    // first one's failure is shown.
    std::optional<Error> firstFailure;
    std::string body;
    std::string baseURL;
    for (const std::string& base : baseURLs) {
        auto text = fetchWikiText(client, base);
        if (text) {
            body = std::move(*text);
            baseURL = base;
            break;
        }
        if (!firstFailure) {
            firstFailure = text.error();
        }
    }
    if (baseURL.empty()) {
        return *firstFailure;
    }

    LoadedWiki loaded;
    auto page = std::make_shared<const WikiPage>(decodeWikiText(body));
    body = std::string();
    for (std::size_t i = 0; i < page->lineCount(); ++i) {
        const std::string& name = page->pictureName(i);
        if (name.empty() || loaded.imageCache.contains(name)) {
            continue;
        }
        std::string fileName = wikiPictureFileName(name);
        if (fetchPicture(client, wikiPictureURL(baseURL, name), fileName)) {
            loaded.imageCache.emplace(name, std::move(fileName));
        }
    }
    loaded.page = std::move(page);
    loaded.baseURL = std::move(baseURL);
    return loaded;
}

} // namespace vorn
