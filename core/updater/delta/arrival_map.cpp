/*
 * Keeps one bit for each block of a file, set once the whole block has arrived, and converts this
 * map to and from a stored form that is tied to the file's size and digest. markArrived sets bits
 * and notes the lowest byte it changed, which dirtyFrom turns into an offset in what bytes()
 * writes.
 */
#include "core/updater/delta/arrival_map.h"

#include <algorithm>
#include <cstring>

namespace vorn {
namespace {

constexpr std::string_view magic = "VORNARRV";
constexpr std::uint32_t version = 1;
// 56 bytes: magic, version, block size, file size, digest. read() takes them at offsets 0, 8, 12,
// 16 and 24, so the order in bytes() must match.
constexpr std::size_t headerSize = 8 + 4 + 4 + 8 + 32;
constexpr std::uint32_t smallestBlock = 4096;
constexpr std::uint64_t mostBlocks = std::uint64_t{1} << 20;

std::uint64_t blocksOf(std::uint64_t fileSize, std::uint32_t block)
{
    // Rounds up without adding to the size first, which could overflow: 10000 bytes in blocks of
    // 4096 make 3.
    return fileSize / block + (fileSize % block != 0 ? 1 : 0);
}

std::size_t bitBytesOf(std::uint64_t fileSize)
{
    const std::uint64_t blocks = blocksOf(fileSize, arrivalBlockSize(fileSize));
    return static_cast<std::size_t>(blocks / 8 + (blocks % 8 != 0 ? 1 : 0));
}

template <typename T> void put(std::string& out, T value)
{
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        // Low byte first on every machine, as take() expects.
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

template <typename T> T take(std::string_view in, std::size_t at)
{
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        value |= static_cast<T>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    }
    return value;
}

} // namespace

std::uint32_t arrivalBlockSize(std::uint64_t fileSize)
{
    std::uint64_t block = smallestBlock;
    // A file of 4 GiB fills exactly 2^20 blocks of 4096; one byte more doubles the block. Past
    // 2^31 the cast to 32 bits would give 0, a division by zero in blocksOf.
    while (blocksOf(fileSize, static_cast<std::uint32_t>(block)) > mostBlocks &&
           block < (std::uint64_t{1} << 31)) {
        block *= 2;
    }
    return static_cast<std::uint32_t>(block);
}

ArrivalMap::ArrivalMap(std::uint64_t fileSize, const std::array<unsigned char, 32>& fileDigest)
    : size(fileSize)
    , block(arrivalBlockSize(fileSize))
    , digest(fileDigest)
    , bits(bitBytesOf(fileSize), 0)
{
}

std::uint64_t ArrivalMap::storedSize(std::uint64_t fileSize)
{
    return headerSize + bitBytesOf(fileSize);
}

void ArrivalMap::markArrived(std::uint64_t first, std::uint64_t length)
{
    const std::uint64_t end = std::min(first + length, size);
    // Rounds up, so a block whose start is missing is skipped. With blocks of 4096 in a large
    // file, 10000 bytes from 100 mark only block 1. Two calls that each bring half a block mark
    // nothing.
    std::uint64_t b = first / block + (first % block != 0 ? 1 : 0);
    for (; b < blocksOf(size, block); ++b) {
        // The last block is whole where the file ends.
        if (std::min((b + 1) * block, size) > end) {
            break;
        }
        const auto byte = static_cast<std::size_t>(b / 8);
        const auto bit = static_cast<unsigned char>(1U << (b % 8));
        if ((bits[byte] & bit) == 0) {
            bits[byte] |= bit;
            dirty = std::min(dirty.value_or(byte), byte);
        }
    }
}

std::vector<ByteRange> ArrivalMap::arrived() const
{
    std::vector<ByteRange> stretches;
    const std::uint64_t blocks = blocksOf(size, block);
    for (std::uint64_t b = 0; b < blocks; ++b) {
        if ((bits[static_cast<std::size_t>(b / 8)] & (1U << (b % 8))) == 0) {
            continue;
        }
        const std::uint64_t first = b * block;
        const std::uint64_t length = std::min<std::uint64_t>(block, size - first);
        // Neighbouring blocks join: 0, 1 and 3 of 4096 bytes give {0, 8192} and {12288, 4096}.
        if (!stretches.empty() && stretches.back().first + stretches.back().length == first) {
            stretches.back().length += length;
        } else {
            stretches.push_back({first, length});
        }
    }
    return stretches;
}

std::string ArrivalMap::bytes() const
{
    std::string out;
    out.reserve(headerSize + bits.size());
    out.append(magic);
    put(out, version);
    put(out, block);
    put(out, size);
    out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    out.append(bits.begin(), bits.end());
    return out;
}

std::optional<std::size_t> ArrivalMap::dirtyFrom() const
{
    if (!dirty) {
        return std::nullopt;
    }
    // Stored bytes before this offset are unchanged: a first mark on block 20 changes byte 2 of
    // the bits, offset 58.
    return headerSize + *dirty;
}

std::optional<ArrivalMap> ArrivalMap::read(std::string_view stored, std::uint64_t fileSize,
                                           const std::array<unsigned char, 32>& fileDigest)
{
    ArrivalMap map(fileSize, fileDigest);
    // The length is compared first, which keeps the reads after it within the stored bytes.
    if (stored.size() != headerSize + map.bits.size() || stored.substr(0, 8) != magic ||
        take<std::uint32_t>(stored, 8) != version || take<std::uint32_t>(stored, 12) != map.block ||
        take<std::uint64_t>(stored, 16) != fileSize ||
        std::memcmp(stored.data() + 24, fileDigest.data(), fileDigest.size()) != 0) {
        return std::nullopt;
    }
    std::copy(stored.begin() + headerSize, stored.end(), map.bits.begin());
    // Bits past the last block would claim bytes the file does not have.
    const std::uint64_t blocks = blocksOf(fileSize, map.block);
    // With 10 blocks, the upper six bits of the second byte must be 0.
    if (blocks % 8 != 0 && !map.bits.empty() && (map.bits.back() >> (blocks % 8)) != 0) {
        return std::nullopt;
    }
    return map;
}

} // namespace vorn
