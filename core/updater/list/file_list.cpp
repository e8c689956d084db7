#include "core/updater/list/file_list.h"

#include "core/launcher/json_fields.h"
#include "core/net/content_range.h"
#include "core/updater/list/list_signature.h"

#include <algorithm>
#include <chrono>
#include <iterator>

namespace vorn {
namespace {

// The chunk index is a hint that launchers without it ignore: a value of another type than a
// text leaves the entry without one rather than failing the list.
json::Field chunkIndexField(std::string_view& target, TextArena& texts)
{
    return {"chunk_index", [&target, &texts](const json::Json& value, const std::string&) {
                target = value.isString() ? texts.keep(value.string()) : std::string_view();
                return Status{};
            }};
}

// A text kept in the list's arena; its reading rules are those of json::field's.
json::Field textField(std::string_view key, std::string_view& target, TextArena& texts)
{
    return {key, [&target, &texts](const json::Json& value, const std::string& path) -> Status {
                if (value.isNull()) {
                    return {};
                }
                if (!value.isString()) {
                    return json::typeError(value, "string", path);
                }
                target = texts.keep(value.string());
                return {};
            }};
}

json::Field baseURLField(std::string_view& target, TextArena& texts)
{
    return {"base_url", [&target, &texts](const json::Json& value, const std::string&) {
                target = value.isString() ? texts.keep(value.string()) : std::string_view();
                return Status{};
            }};
}

// Only the texts of an array are mirrors; anything else in it, or in place of it, is passed over.
json::Field mirrorsField(std::vector<std::string_view>& target, TextArena& texts)
{
    return {"mirrors", [&target, &texts](const json::Json& value, const std::string&) {
                target.clear();
                if (value.isArray()) {
                    for (const json::Json& item : value.items()) {
                        if (item.isString()) {
                            target.push_back(texts.keep(item.string()));
                        }
                    }
                }
                return Status{};
            }};
}

// The size is a hint too: older lists have none, and older launchers ignore it.
json::Field sizeField(std::optional<std::uint64_t>& target)
{
    return {"size", [&target](const json::Json& value, const std::string&) -> Status {
                if (value.type() == json::Json::Type::Unsigned) {
                    target = value.unsignedInteger();
                } else {
                    target.reset();
                }
                return {};
            }};
}

Status readEntry(const json::Json& value, FileEntry& entry, TextArena& texts,
                 const std::string& path)
{
    return json::readObject(
        value,
        {textField("name", entry.Name, texts), textField("path", entry.Path, texts),
         textField("url", entry.URL, texts), textField("sha256", entry.SHA256, texts),
         chunkIndexField(entry.ChunkIndex, texts), sizeField(entry.Size)},
        path);
}

// The entries are read as the parser finishes each, so that the list is not also held as a
// tree: the largest list accepted would otherwise take twice the memory. Each "files" array (any
// letter case) is read on its own, and field() hands them to readObject in document order, so
// that, as for any other field, the one read last counts and the first error ends the reading.
class StreamedEntries final {
public:
    explicit StreamedEntries(TextArena& texts)
        : texts(texts)
    {
    }

    json::StreamedArrays arrays()
    {
        return {"files", [this](std::size_t array, std::size_t index, json::Json&& item) {
                    take(array, index, item);
                }};
    }

    // Entries are gathered in runs of a fixed size, to be moved into one vector of the exact size
    // once the document is read and let go (entriesOf): a vector grown entry by entry would, for
    // a long list, hold up to twice its entries and briefly three times while it grows.
    using Runs = std::vector<std::vector<FileEntry>>;

    json::Field field(Runs& target)
    {
        return {"files", [this, &target](const json::Json& value, const std::string& path) {
                    return read(value, path, target);
                }};
    }

private:
    static constexpr std::size_t runLength = 4096;
    struct Array {
        Runs runs;
        Status status;
    };

    void take(std::size_t array, std::size_t index, const json::Json& item)
    {
        if (streamed.size() <= array) {
            streamed.resize(array + 1);
        }
        Array& into = streamed[array];
        if (!into.status.ok()) {
            return;
        }
        if (into.runs.empty() || into.runs.back().size() == runLength) {
            into.runs.emplace_back().reserve(runLength);
        }
        FileEntry& entry = into.runs.back().emplace_back();
        if (!item.isNull()) {
            into.status = readEntry(item, entry, texts, "files[" + std::to_string(index) + "]");
        }
    }

    Status read(const json::Json& value, const std::string& path, Runs& target)
    {
        if (value.isNull()) {
            target.clear();
            return {};
        }
        if (!value.isArray()) {
            return json::typeError(value, "array", path);
        }
        Array taken = next < streamed.size() ? std::move(streamed[next]) : Array{};
        ++next;
        if (!taken.status.ok()) {
            return taken.status;
        }
        target = std::move(taken.runs);
        return {};
    }

    TextArena& texts;
    std::vector<Array> streamed; // in document order
    std::size_t next = 0;        // the next array readObject comes to
};

// A list read from its document, its entries still in their runs.
struct ReadList {
    FileList list;
    StreamedEntries::Runs runs;
};

Result<ReadList> readList(std::string_view body)
{
    ReadList read;
    StreamedEntries streamed(*read.list.Texts);
    auto document = json::parseFirstValue(body, streamed.arrays());
    if (!document) {
        return document.error();
    }
    FileList& list = read.list;
    const json::Field filesField = streamed.field(read.runs);
    if (auto status = json::readObject(
            *document,
            {filesField, json::field("release", list.Release), json::field("signed", list.Signed),
             json::field("expires", list.Expires), baseURLField(list.Servers.BaseURL, *list.Texts),
             mirrorsField(list.Servers.Mirrors, *list.Texts)},
            "");
        !status.ok()) {
        return status.error();
    }
    list.Release = std::max<std::int64_t>(list.Release, 0);
    list.Signed = std::max<std::int64_t>(list.Signed, 0);
    list.Expires = std::max<std::int64_t>(list.Expires, 0);
    return read;
}

// The list with its entries in one vector of the exact size.
FileList entriesOf(ReadList read)
{
    std::size_t count = 0;
    for (const auto& run : read.runs) {
        count += run.size();
    }
    read.list.Files.reserve(count);
    for (auto& run : read.runs) {
        std::move(run.begin(), run.end(), std::back_inserter(read.list.Files));
        std::vector<FileEntry>().swap(run);
    }
    return std::move(read.list);
}

Status checkListSignature(net::HttpGetter& client, const std::string& url, std::string_view body,
                          const std::string& publicKey)
{
    net::HttpLimits limits;
    limits.total = std::chrono::seconds(30);
    limits.maxBody = std::uint64_t{64} * 1024;
    auto signature = client.getText(url + ".sig", limits);
    if (!signature || signature->response.status != 200) {
        return Error{"filelist imzası bulunamadı", ErrorKind::Signature};
    }
    if (auto status = verifyListSignature(body, signature->body, publicKey); !status.ok()) {
        return Error{status.error().text, ErrorKind::Signature};
    }
    return {};
}

std::string withFinalSlash(std::string_view url)
{
    std::string text(url);
    if (!text.ends_with('/')) {
        text += '/';
    }
    return text;
}

} // namespace

bool isWebAddress(std::string_view url)
{
    const auto startsWithLower = [url](std::string_view scheme) {
        if (url.size() <= scheme.size()) {
            return false;
        }
        for (std::size_t i = 0; i < scheme.size(); ++i) {
            const char c = url[i];
            if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != scheme[i]) {
                return false;
            }
        }
        return true;
    };
    return startsWithLower("http://") || startsWithLower("https://");
}

std::vector<std::string> sourcesOf(const ListServers& servers, std::string_view url)
{
    std::vector<std::string> sources{std::string(url)};
    if (servers.Mirrors.empty() || !isWebAddress(servers.BaseURL)) {
        return sources;
    }
    const std::string base = withFinalSlash(servers.BaseURL);
    if (!url.starts_with(base)) {
        return sources;
    }
    const std::string_view relative = url.substr(base.size());
    for (const std::string_view mirror : servers.Mirrors) {
        if (isWebAddress(mirror)) {
            sources.push_back(withFinalSlash(mirror) + std::string(relative));
        }
    }
    return sources;
}

Result<FileList> parseFileList(std::string_view body)
{
    auto read = readList(body);
    if (!read) {
        return read.error();
    }
    return entriesOf(std::move(read).value());
}

namespace {

// fetchFileList, telling the answer's status (0: none arrived).
Result<FileList> fetchListAt(net::HttpGetter& client, const std::string& url,
                             const net::HttpLimits& limits, const std::string& publicKey,
                             const net::HttpRequestOptions& request, long& status)
{
    std::string body;
    bool headArrived = false;
    status = 0;
    auto answer = client.get(
        url, limits,
        [&body](const net::HttpResponse&, std::string_view chunk) {
            body.append(chunk);
            return true;
        },
        [&headArrived, &body, &limits, &status](const net::HttpResponse& response) {
            headArrived = true;
            status = response.status;
            // Grown once to its length: a long list is not copied on every doubling.
            if (const auto header = response.header("Content-Length")) {
                if (const auto length = net::readCount(*header);
                    length && (limits.maxBody == 0 || *length <= limits.maxBody)) {
                    body.reserve(static_cast<std::size_t>(*length));
                }
            }
            return true;
        },
        request);
    // A body cut short is read as far as it came: its first value may be whole. One cut by the
    // bound, or by a stop, is not. Nor is one that stalled before its first value was whole: the
    // stall is the failure, not the JSON it left unfinished.
    const auto unreceived = [&answer] {
        return Error{"filelist alınamadı: " + answer.error().text, answer.error().kind};
    };
    if (!answer && (!headArrived || answer.error().kind == ErrorKind::TooLarge ||
                    answer.error().kind == ErrorKind::Cancelled)) {
        return unreceived();
    }
    std::optional<Result<ReadList>> read;
    if (!answer && answer.error().kind == ErrorKind::Stalled) {
        read = readList(body);
        if (!*read) {
            return unreceived();
        }
    }
    if (!publicKey.empty()) {
        if (auto status = checkListSignature(client, url, body, publicKey); !status.ok()) {
            return status.error();
        }
    }
    if (!read) {
        read = readList(body);
    }
    if (!*read) {
        return Error{"filelist JSON hatası: " + read->error().text, ErrorKind::List};
    }
    // The document goes before the entries are gathered: the largest lists need not hold both.
    std::string().swap(body);
    return entriesOf(std::move(*read).value());
}

} // namespace

Result<FileList> fetchFileList(net::HttpGetter& client, const std::string& url,
                               const net::HttpLimits& limits, const std::string& publicKey,
                               const net::HttpRequestOptions& request)
{
    long status = 0;
    return fetchListAt(client, url, limits, publicKey, request, status);
}

Result<FileList> fetchFileListFromFirst(net::HttpGetter& client,
                                        const std::vector<std::string>& urls,
                                        const net::HttpLimits& limits, const std::string& publicKey,
                                        const net::HttpRequestOptions& request,
                                        const ListAcceptance& accept)
{
    const auto accepted = [&accept](const FileList& list) {
        return accept ? accept(list) : Status{};
    };
    std::optional<Result<FileList>> first;
    for (const std::string& url : urls) {
        long status = 0;
        auto list = fetchListAt(client, url, limits, publicKey, request, status);
        if (!list && list.error().kind == ErrorKind::Cancelled) {
            return list;
        }
        if (list && status == 200) {
            Status verdict = accepted(*list);
            if (verdict.ok()) {
                return list;
            }
            if (!first) {
                first.emplace(verdict.error());
            }
        } else if (!first) {
            first.emplace(std::move(list));
        }
    }
    if (!first) {
        return Error{"filelist alınamadı: adres yok", ErrorKind::Network};
    }
    if (*first) {
        if (Status verdict = accepted(**first); !verdict.ok()) {
            return verdict.error();
        }
    }
    return std::move(*first);
}

} // namespace vorn
