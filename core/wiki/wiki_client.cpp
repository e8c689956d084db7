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
    return client.inOneTurn([&]() -> std::optional<std::string> {
        if (!fetchPicture(client, url, fileName)) {
            return std::nullopt;
        }
        std::ifstream file(systemPath(pathFromUtf8(fileName)), std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        if (!file.is_open() || file.bad()) {
            return std::nullopt;
        }
        return bytes;
    });
}

Result<LoadedWiki> loadWiki(WikiClient& client, const std::string& baseURL)
{
    if (baseURL.empty()) {
        return Error{"Sunucu URL'si bulunamadı!"};
    }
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
    return loaded;
}

} // namespace vorn
