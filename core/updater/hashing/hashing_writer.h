#pragma once

#include "core/common/result.h"
#include "core/updater/hashing/block_pipeline.h"
#include "core/updater/hashing/file_digest.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// Writes a body to an open file in large blocks and hashes it on the way, so the content is read
// only once. Once a body outgrows one block, hashing and writing move to two helper threads, which
// each take the blocks in order, and overlap with receiving, as far as the process's budget of
// blocks allows; a small body never starts them. Every few MiB the system is asked to start
// putting what was written on the disk, so that the flush before the install only waits for the
// last of it.
class HashingWriter final {
public:
    // `target` names the file in error texts.
    HashingWriter(std::FILE* file, std::string target);
    ~HashingWriter();
    HashingWriter(const HashingWriter&) = delete;
    HashingWriter& operator=(const HashingWriter&) = delete;

    // False once a write has failed; writeError() tells why, and writeErrorKind() whether the
    // volume was full (ErrorKind::DiskFull) or the write failed otherwise (ErrorKind::Disk).
    bool append(std::string_view data);

    // Writes what is left and returns the digest of everything appended.
    Result<std::string> finish();

    // Hashes the first `bytes` bytes of the file, which continues after them; before any append.
    bool hashExisting(std::uint64_t bytes);

    // Bytes written to the file so far (after a failed write, those before the block that
    // failed; with the helpers, perhaps fewer than taken), and bytes taken, some perhaps not yet
    // written.
    std::uint64_t size() const { return total.load(std::memory_order_acquire); }
    // Every byte the digest covers: those hashExisting read and those appended.
    std::uint64_t hashed() const { return existing + submitted + filled; }
    std::uint64_t appended() const { return submitted + filled; }
    // Once append() or finish() has failed.
    const std::string& writeError() const { return failure; }
    ErrorKind writeErrorKind() const { return failureKind; }

    // Bytes of whole blocks that the writers of the process hold together, at most 8 MiB: beyond
    // it a writer keeps its small first block and hashes on its own thread.
    static std::size_t blockBytesInUse();
    // A body longer than this outgrows its first block and is hashed on a helper thread while the
    // budget lasts, which gives that to this many bodies at once.
    static constexpr std::uint64_t helpedBodySize = std::uint64_t{64} * 1024;
    static constexpr std::size_t helpedBodies = 4;

private:
    // A block handed to the helper: its start and how much of it is filled.
    struct Filled {
        char* data = nullptr;
        std::size_t size = 0;
    };

    // A block of its own and its size.
    struct Owned {
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
    };

    char* newBlock(std::size_t size);
    // Keeps a block this writer no longer needs for the thread's next writer, or lets it go.
    static void giveBack(Owned block);
    // Whether the block handed on is a full one with more to come, or the body's last.
    enum class Block { Full, Last };
    void submit(Block block);
    // Writes a block and counts it; on the writing helper's thread once there is one.
    void write(const char* data, std::size_t size);
    void setFailure(std::string text, ErrorKind kind);
    bool failed() const { return hasFailed.load(std::memory_order_acquire); }

    std::FILE* file;
    std::string target;
    Sha256 sha;
    std::vector<Owned> blocks;
    char* current = nullptr;
    std::size_t capacity = 0; // of the latest block made; blocks in flight are whole ones
    std::size_t reserved = 0; // of the process's block budget
    std::size_t filled = 0;
    std::uint64_t submitted = 0;         // bytes of the blocks handed on
    std::atomic<std::uint64_t> total{0}; // bytes written
    std::uint64_t existing = 0;
    std::uint64_t writebackAsked = 0; // the file offset up to which writeback was started
    // Set by the thread that writes, before hasFailed; read once hasFailed is.
    std::string failure;
    ErrorKind failureKind = ErrorKind::Disk;
    std::atomic<bool> hasFailed{false};
    // Hash and write the blocks once the body outgrows one, each on its own helper and both in
    // order, so that a block is free again once both have given it back; `sha` is the hashing
    // helper's and the file and the counts of what was written the writing helper's until they are
    // joined. Declared last, so that they are ended first.
    std::optional<BlockPipeline<Filled>> writerHelper;
    std::optional<BlockPipeline<Filled>> hasher;
};

} // namespace vorn
