#pragma once

#include "core/updater/delta/delta_plan.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// Which blocks of a patch's staging file hold bytes that fetched ranges wrote there, so that a
// patch cut by anything, a killed process too, fetches only what had not arrived yet. A chunk is
// checked in its place against the index; a chunk only part of which arrived has no digest of its
// own to check, and this map keeps that part. What it vouches for is never trusted alone: the
// assembled file must still have the listed digest as a whole.
//
// It is kept behind the new file's bytes in the staging file (cut off before the install), so it
// lives and goes with that file. Its bytes (integers little-endian):
//   8   "VORNARRV"
//   4   the format version, 1
//   4   the block size (arrivalBlockSize of the file's size)
//   8   the new file's size
//   32  the new file's SHA-256
//   then one bit per block, the first block in the lowest bit of the first byte; bits past the
//   last block are zero
// Nothing may follow. The data is written before the bits that vouch for it, so a killed process
// leaves no bit set for bytes that were not written.
class ArrivalMap {
public:
    ArrivalMap(std::uint64_t fileSize, const std::array<unsigned char, 32>& fileDigest);

    std::uint64_t fileSize() const { return size; }
    std::uint32_t blockSize() const { return block; }

    // Sets the bits of the blocks that lie wholly within [first, first + length). Bytes of a
    // block only partly within are left to a later call that covers the whole block.
    void markArrived(std::uint64_t first, std::uint64_t length);
    // The stretches of the file whose blocks arrived, ascending, neighbours merged; the last block
    // ends at the file's end.
    std::vector<ByteRange> arrived() const;

    // The map as it is stored, and the part of it that changed since `clean()`: from byte
    // `dirtyFrom()` of the stored form to its end, or nothing.
    std::string bytes() const;
    std::optional<std::size_t> dirtyFrom() const;
    void clean() { dirty.reset(); }

    // The map stored for a file of this size and digest: nothing when `stored` is not exactly
    // such a map.
    static std::optional<ArrivalMap> read(std::string_view stored, std::uint64_t fileSize,
                                          const std::array<unsigned char, 32>& fileDigest);

    // How many bytes the stored map of a file of this size takes.
    static std::uint64_t storedSize(std::uint64_t fileSize);

private:
    std::uint64_t size;
    std::uint32_t block;
    std::array<unsigned char, 32> digest;
    std::vector<unsigned char> bits;
    std::optional<std::size_t> dirty; // the first bit byte changed since clean()
};

// The block size of a file's map: 4 KiB, doubled until the file has at most 2^20 blocks, so that
// a map stays within 128 KiB.
std::uint32_t arrivalBlockSize(std::uint64_t fileSize);

} // namespace vorn
