#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vorn {

// The byte ranges of one file that several servers fetch at once, as aria2's split does: pieces
// are handed out on demand, so a server that is slower than the others takes fewer, and once
// none is left unowned, an idle server takes over the tail of a running one. Every piece's
// bytes are written from its start on; what arrived of a piece whose server failed stays, and
// the next owner goes on from there. Pure bookkeeping: no file, no request. Pieces keep their
// place in pieces() for good; a split adds one at the end.
class Segments final {
public:
    struct Piece {
        std::uint64_t first = 0;
        std::uint64_t end = 0;     // one past its last byte
        std::uint64_t written = 0; // of its bytes, from `first` on
        std::optional<std::size_t> owner;

        std::uint64_t next() const { return first + written; }
        std::uint64_t left() const { return end - next(); }
        bool done() const { return next() == end; }
    };

    // A file of `size` bytes whose first `kept` bytes are there, in pieces of `pieceSize` bytes.
    Segments(std::uint64_t size, std::uint64_t kept, std::uint64_t pieceSize);

    // The next piece nobody owns, in file order, now `server`'s; none when every piece is owned
    // or done.
    std::optional<std::size_t> take(std::size_t server);

    // What an idle server may take over once take() finds nothing: the unfinished piece owned by
    // another server with the most bytes left. A piece whose owner has sent nothing of it yet
    // (`received` says how much each owner's current request sent) is taken whole: the owner is
    // to be asked no more. Of another, the second half of what is left goes to `server` as a new
    // piece, when each half is at least `minimum` bytes.
    struct Takeover {
        std::size_t piece = 0;
        std::optional<std::size_t> from; // the owner that loses the whole piece, if it does
    };
    std::optional<Takeover> takeOver(std::size_t server, std::uint64_t minimum,
                                     const std::vector<std::uint64_t>& received);

    // `bytes` more of the piece arrived; they are cut to what it still lacks, which is returned.
    std::uint64_t wrote(std::size_t piece, std::uint64_t bytes);
    // The owner stops (done, failed or taken over): the piece waits for another.
    void release(std::size_t piece);

    // How many bytes from the file's start have arrived without a gap.
    std::uint64_t prefix() const;
    // Every byte that has arrived, the kept ones included.
    std::uint64_t arrived() const;
    bool complete() const;
    // The piece that holds `offset`; none at the file's end.
    std::optional<std::size_t> pieceAt(std::uint64_t offset) const;

    const std::vector<Piece>& pieces() const { return all; }

private:
    std::uint64_t kept;
    std::vector<Piece> all;
};

} // namespace vorn
