#include "core/updater/hashing/hashing_writer.h"

#include "core/common/file_io.h"
#include "core/platform/file_sync.h"

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace vorn {
namespace {

// A body is written in blocks of this size; a few are in flight while a helper hashes them.
constexpr std::size_t blockSize = std::size_t{512} * 1024;
// The first block starts this small and grows to a whole one only for a body that needs it, so
// that the many small files of a pass are not each given a megabyte the allocator maps and
// unmaps.
constexpr std::size_t firstBlockSize = std::size_t{64} * 1024;
constexpr std::size_t blocksInFlight = 4;
static_assert(HashingWriter::helpedBodySize == firstBlockSize);
// Written bytes are handed on to the disk in steps of this size.
constexpr std::uint64_t writebackStep = std::uint64_t{8} * 1024 * 1024;
// The whole blocks of every writer of the process together: over HTTP/2 a pass receives up to a
// hundred bodies at once, and four blocks each would be 200 MiB; four writers with helpers are
// as many as two cores keep busy. A writer that finds the budget spent goes on in its small first
// block and hashes on the receiving thread. Blocks of 512 KiB hash as fast as larger ones and
// keep the budget at 8 MiB of a pass's memory.
constexpr std::size_t blockBudget = std::size_t{8} * 1024 * 1024;
std::atomic<std::size_t> blockBytesReserved{0};
static_assert(HashingWriter::helpedBodies == blockBudget / (blocksInFlight * blockSize));

// Blocks a writer let go, kept for the next writer of the same thread: a fresh block is memory
// the system must map and clear page by page as it is first written, a page fault every 4 KiB,
// which for the thousands of small files of a pass cost more than their bytes. A few of each size,
// so that what stays with a thread after a pass is small.
struct SpareBlocks {
    std::vector<std::unique_ptr<char[]>> first; // of firstBlockSize
    std::vector<std::unique_ptr<char[]>> whole; // of blockSize
};
constexpr std::size_t spareFirstBlocks = 16;
constexpr std::size_t spareWholeBlocks = blocksInFlight;

SpareBlocks& spareBlocks()
{
    thread_local SpareBlocks spare;
    return spare;
}

std::vector<std::unique_ptr<char[]>>* sparesOfSize(std::size_t size)
{
    if (size == firstBlockSize) {
        return &spareBlocks().first;
    }
    return size == blockSize ? &spareBlocks().whole : nullptr;
}

bool reserveBlocks(std::size_t bytes)
{
    std::size_t used = blockBytesReserved.load(std::memory_order_relaxed);
    do {
        if (used + bytes > blockBudget) {
            return false;
        }
    } while (!blockBytesReserved.compare_exchange_weak(used, used + bytes));
    return true;
}

} // namespace

std::size_t HashingWriter::blockBytesInUse()
{
    return blockBytesReserved.load();
}

HashingWriter::HashingWriter(std::FILE* file, std::string target)
    : file(file)
    , target(std::move(target))
{
}

HashingWriter::~HashingWriter()
{
    // The helpers end before the blocks they read are handed on; the budget is only counted.
    hasher.reset();
    writerHelper.reset();
    for (Owned& block : blocks) {
        giveBack(std::move(block));
    }
    blockBytesReserved -= reserved;
}

void HashingWriter::giveBack(Owned block)
{
    auto* spares = sparesOfSize(block.size);
    const std::size_t most = block.size == firstBlockSize ? spareFirstBlocks : spareWholeBlocks;
    if (spares != nullptr && spares->size() < most) {
        spares->push_back(std::move(block.data));
    }
}

bool HashingWriter::append(std::string_view data)
{
    while (!data.empty() && !failed()) {
        if (current == nullptr) {
            current = newBlock(firstBlockSize);
        } else if (filled == capacity && capacity < blockSize) {
            if (reserveBlocks(blockSize)) {
                reserved += blockSize;
                char* whole = newBlock(blockSize);
                std::copy_n(current, filled, whole);
                giveBack(std::move(blocks.front())); // the first, small block
                blocks.erase(blocks.begin());
                current = whole;
            } else {
                submit(Block::Full);
            }
        }
        const std::size_t taken = std::min(data.size(), capacity - filled);
        std::copy_n(data.data(), taken, current + filled);
        filled += taken;
        data.remove_prefix(taken);
        if (filled == blockSize) {
            submit(Block::Full);
        }
    }
    return !failed();
}

Result<std::string> HashingWriter::finish()
{
    if (!failed() && filled > 0) {
        submit(Block::Last);
    }
    if (hasher) {
        hasher->finish();
        writerHelper->finish();
    }
    if (failed()) {
        return Error{failure, failureKind};
    }
    std::string digest = sha.hex();
    if (digest.empty()) {
        return Error{"sha256: " + target};
    }
    return digest;
}

bool HashingWriter::hashExisting(std::uint64_t bytes)
{
    thread_local const std::unique_ptr<char[]> buffer =
        std::make_unique_for_overwrite<char[]>(hashReadChunk);
    if (std::fseek(file, 0, SEEK_SET) != 0) {
        setFailure(fileErrorText("seek", target, errno), ErrorKind::Disk);
        return false;
    }
    for (std::uint64_t left = bytes; left > 0;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, hashReadChunk));
        const std::size_t got = std::fread(buffer.get(), 1, want, file);
        if (got != want) {
            setFailure(std::ferror(file) != 0 ? fileErrorText("read", target, errno)
                                              : "read " + target + ": the kept part is short",
                       ErrorKind::Disk);
            return false;
        }
        sha.update({buffer.get(), got});
        left -= got;
    }
    existing = bytes;
    writebackAsked = bytes;
    // Reading and then writing a stream needs a positioning call in between.
    if (std::fseek(file, 0, SEEK_END) != 0) {
        setFailure(fileErrorText("seek", target, errno), ErrorKind::Disk);
        return false;
    }
    return true;
}

char* HashingWriter::newBlock(std::size_t size)
{
    capacity = size;
    auto* spares = sparesOfSize(size);
    if (spares != nullptr && !spares->empty()) {
        blocks.push_back({std::move(spares->back()), size});
        spares->pop_back();
    } else {
        blocks.push_back({std::make_unique_for_overwrite<char[]>(size), size});
    }
    return blocks.back().data.get();
}

void HashingWriter::submit(Block block)
{
    // The helper takes over once a body fills whole blocks, if the budget has room for the spare
    // ones.
    constexpr std::size_t spareBytes = (blocksInFlight - 1) * blockSize;
    if (!hasher && block == Block::Full && capacity == blockSize && reserveBlocks(spareBytes)) {
        reserved += spareBytes;
        std::vector<Filled> spare;
        for (std::size_t i = 1; i < blocksInFlight; ++i) {
            spare.push_back({newBlock(blockSize), 0});
        }
        // Taking a block into the page cache costs the kernel about as much as hashing it, and
        // the receiving thread has its own work: both go to helpers, side by side. Both only
        // read the block.
        writerHelper.emplace(spare, [this](const Filled& filledBlock) {
            if (!failed()) {
                write(filledBlock.data, filledBlock.size);
            }
        });
        hasher.emplace(std::move(spare), [this](const Filled& filledBlock) {
            sha.update({filledBlock.data, filledBlock.size});
        });
    }
    if (hasher) {
        hasher->submit({current, filled});
        writerHelper->submit({current, filled});
    } else {
        sha.update({current, filled});
        write(current, filled);
    }
    submitted += filled;
    filled = 0;
    if (block == Block::Full && hasher) {
        // Each helper gives the blocks back in the order they were submitted, so both give the
        // same one next.
        current = hasher->take().data;
        (void)writerHelper->take();
    }
}

void HashingWriter::write(const char* data, std::size_t size)
{
    if (std::fwrite(data, 1, size, file) != size) {
        const int error = errno;
        setFailure(fileErrorText("write", target, error), writeFailureKind(error));
        return;
    }
    const std::uint64_t written = total.load(std::memory_order_relaxed) + size;
    total.store(written, std::memory_order_release);
    if (existing + written >= writebackAsked + writebackStep) {
        platform::startWriteback(file, writebackAsked, existing + written - writebackAsked);
        writebackAsked = existing + written;
    }
}

void HashingWriter::setFailure(std::string text, ErrorKind kind)
{
    failure = std::move(text);
    failureKind = kind;
    hasFailed.store(true, std::memory_order_release);
}

} // namespace vorn
