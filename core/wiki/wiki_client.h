#pragma once

#include "core/common/result.h"
#include "core/net/http_client.h"
#include "core/wiki/wiki_page.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn {

// Every request of a wiki window or picture viewer ends within this time, body included.
inline constexpr std::chrono::milliseconds wikiRequestLimit = std::chrono::seconds(10);

// The one HTTP client of a wiki window, which the picture viewers it opens share. A libcurl
// handle serves one request at a time, so the requests of the window's task and of the viewers'
// tasks take turns.
class WikiClient final {
public:
    explicit WikiClient(std::chrono::milliseconds limit = wikiRequestLimit);

    Result<net::HttpResponse> get(const std::string& url, const net::BodySink& sink);

    // Trusts the certificates of this PEM file in place of the system's (net::HttpClient).
    void setCaFile(std::string pemFile);

    // Runs `work` as one turn of this client: the requests it makes and whatever it does between
    // them happen before any other task's request starts.
    template <class Work> decltype(auto) inOneTurn(Work&& work)
    {
        const std::lock_guard lock(mutex);
        return std::forward<Work>(work)();
    }

private:
    // Recursive, since the requests of a turn take it again.
    std::recursive_mutex mutex;
    net::HttpLimits limits;
    net::HttpClient client;
};

// Fetches a picture into a file of the working directory. The file is created (replacing one of
// that name) only when the answer has status 200; a transfer that breaks off after that leaves
// what arrived in the file and still counts as fetched. False when nothing was written.
bool fetchPicture(WikiClient& client, const std::string& url, const std::string& fileName);

// Fetches a picture into `fileName` as fetchPicture does and reads the file back in the same turn
// of the client, so that another fetch into the same file cannot rewrite it in between. Empty when
// nothing was written or the file could not be read back.
std::optional<std::string> fetchPictureBytes(WikiClient& client, const std::string& url,
                                             const std::string& fileName);

struct LoadedWiki {
    std::shared_ptr<const WikiPage> page;
    // Picture name to the temporary file it was fetched into, for the pictures that were.
    std::map<std::string, std::string> imageCache;
    // The base address that served the page, below which its pictures are fetched.
    std::string baseURL;
};

// The wiki window's loading work: fetches "wiki.txt" below the base address, decodes and splits
// it, then fetches every picture it names once, in line order, into "temp_wiki_%s.jpg". A failed
// picture is skipped silently. The error texts are the ones the window shows.
Result<LoadedWiki> loadWiki(WikiClient& client, const std::string& baseURL);
// The same from the first of the base addresses whose "wiki.txt" answers 200; when none does, the
// first one's error.
Result<LoadedWiki> loadWiki(WikiClient& client, const std::vector<std::string>& baseURLs);

} // namespace vorn
