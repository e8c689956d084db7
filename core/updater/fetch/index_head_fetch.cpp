/*
 * Requests the first bytes of a chunk index and keeps only its head. start() queues one ranged
 * request whose body callback gathers bytes until the head is whole; the done callback then runs
 * arrived(), which parses the head and keeps it only if it fits the listed file.
 */
#include "core/updater/fetch/index_head_fetch.h"

#include "core/common/text.h"
#include "core/updater/hashing/file_digest.h"

#include <utility>

namespace vorn {

IndexHeadFetch::IndexHeadFetch(std::string url, std::string sha256, std::uint64_t size,
                               const net::HttpLimits& limits)
    : url(std::move(url))
    , sha256(std::move(sha256))
    , size(size)
    , limits(limits)
{
}

IndexHeadFetch::~IndexHeadFetch()
{
    // The callbacks hold `this`, so a request still pending must not outlive the object.
    if (request && loop != nullptr) {
        loop->cancel(*request);
    }
}

void IndexHeadFetch::start(net::TransferLoop& on)
{
    loop = &on;
    const std::uint64_t guess = chunkIndexHeadGuess(size);
    net::LoopRequest get;
    get.url = url;
    get.limits = limits;
    get.limits.maxBody = maxChunkIndexSize;
    // Both ends of a range count: a guess of 100 asks for bytes 0 to 99.
    get.headers = {"Range: bytes=0-" + std::to_string(guess - 1)};
    get.head = [](const net::HttpResponse& response) {
        return response.status == 200 || response.status == 206;
    };
    // Enough once the head is there: the rest of a whole index is not read.
    get.body = [this](const net::HttpResponse&, std::string_view chunk) {
        bytes.append(chunk);
        const auto head = chunkIndexHeadSize(bytes);
        return bytes.size() <= maxChunkIndexSize && !(head && *head && bytes.size() >= **head);
    };
    // The transfer's result is not looked at: the body callback cuts a good transfer short by
    // returning false, so arrived() judges the gathered bytes alone.
    get.done = [this](const Result<net::HttpResponse>&) {
        request.reset();
        arrived();
    };
    request = loop->add(std::move(get), net::QueuePlace::Back);
}

void IndexHeadFetch::arrived()
{
    finished = true;
    const auto head = chunkIndexHeadSize(bytes);
    if (!head || !*head || bytes.size() < **head) {
        return;
    }
    bytes.resize(static_cast<std::size_t>(**head));
    auto read = readChunkIndexHead(bytes);
    bytes.clear();
    if (read && read->fileSize == size && hexDigits(read->fileDigest) == asciiLower(sha256)) {
        index = std::move(read).value();
    }
}

} // namespace vorn
