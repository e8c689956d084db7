#include "core/updater/fetch/segments.h"

#include <algorithm>

namespace vorn {
namespace {

// A split falls on a multiple of this, so that ranges stay aligned to the disk's blocks.
constexpr std::uint64_t splitAlignment = std::uint64_t{64} * 1024;

} // namespace

Segments::Segments(std::uint64_t size, std::uint64_t kept, std::uint64_t pieceSize)
    : kept(std::min(kept, size))
{
    const std::uint64_t step = std::max<std::uint64_t>(pieceSize, 1);
    for (std::uint64_t first = this->kept; first < size; first += std::min(step, size - first)) {
        all.push_back({first, first + std::min(step, size - first), 0, std::nullopt});
    }
}

std::optional<std::size_t> Segments::take(std::size_t server)
{
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (!all[i].owner && !all[i].done()) {
            all[i].owner = server;
            return i;
        }
    }
    return std::nullopt;
}

std::optional<Segments::Takeover> Segments::takeOver(std::size_t server, std::uint64_t minimum,
                                                     const std::vector<std::uint64_t>& received)
{
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Piece& piece = all[i];
        if (piece.owner && *piece.owner != server && !piece.done() &&
            (!best || piece.left() > all[*best].left())) {
            best = i;
        }
    }
    if (!best) {
        return std::nullopt;
    }
    Piece& piece = all[*best];
    const std::size_t owner = *piece.owner;
    if (owner < received.size() && received[owner] == 0) {
        piece.owner = server;
        return Takeover{*best, owner};
    }
    const std::uint64_t half = piece.left() / 2 / splitAlignment * splitAlignment;
    if (half < minimum || piece.left() - half < minimum) {
        return std::nullopt;
    }
    const std::uint64_t split = piece.end - half;
    all.push_back({split, piece.end, 0, server});
    all[*best].end = split;
    return Takeover{all.size() - 1, std::nullopt};
}

std::uint64_t Segments::wrote(std::size_t piece, std::uint64_t bytes)
{
    Piece& p = all[piece];
    const std::uint64_t taken = std::min(bytes, p.left());
    p.written += taken;
    return taken;
}

void Segments::release(std::size_t piece)
{
    all[piece].owner.reset();
}

std::optional<std::size_t> Segments::pieceAt(std::uint64_t offset) const
{
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].first <= offset && offset < all[i].end) {
            return i;
        }
    }
    return std::nullopt;
}

std::uint64_t Segments::prefix() const
{
    std::uint64_t at = kept;
    while (const auto piece = pieceAt(at)) {
        const Piece& p = all[*piece];
        at = p.next();
        if (!p.done()) {
            break;
        }
    }
    return at;
}

std::uint64_t Segments::arrived() const
{
    std::uint64_t bytes = kept;
    for (const Piece& piece : all) {
        bytes += piece.written;
    }
    return bytes;
}

bool Segments::complete() const
{
    return std::all_of(all.begin(), all.end(), [](const Piece& piece) { return piece.done(); });
}

} // namespace vorn
