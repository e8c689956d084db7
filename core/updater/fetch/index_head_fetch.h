#pragma once

#include "core/net/transfer_loop.h"
#include "core/updater/delta/chunk_index.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vorn {

// Fetches the chunks of a listed file's chunk index (of a version 2 index its head alone, about
// 40 bytes per 64 KiB of file: 0.06 % of it) after the file arrived whole, so that the store of
// kept indexes knows which chunks the file holds. Asked for with one ranged request of
// chunkIndexHeadGuess bytes; a server without ranges sends the whole index, of which only the
// head is read. Lives on the loop's thread; an index that does not come, is not one or is not of
// the listed digest and size gives nothing, without a message.
class IndexHeadFetch final {
public:
    IndexHeadFetch(std::string url, std::string sha256, std::uint64_t size,
                   const net::HttpLimits& limits);
    ~IndexHeadFetch();
    IndexHeadFetch(const IndexHeadFetch&) = delete;
    IndexHeadFetch& operator=(const IndexHeadFetch&) = delete;

    // Queues the request behind the others on `loop`, which must outlive it.
    void start(net::TransferLoop& loop);
    bool done() const { return finished; }
    // The index's chunks once done; none when they could not be had.
    std::optional<ChunkIndex> take() { return std::move(index); }

private:
    void arrived();

    const std::string url;
    const std::string sha256;
    const std::uint64_t size;
    net::HttpLimits limits;
    net::TransferLoop* loop = nullptr;
    std::optional<net::TransferLoop::Id> request;
    std::string bytes;
    bool finished = false;
    std::optional<ChunkIndex> index;
};

} // namespace vorn
