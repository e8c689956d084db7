#include "core/updater/hashing/digest_cache.h"

#include "core/common/file_io.h"
#include "core/platform/one_step_write.h"
#include "core/updater/hashing/file_digest.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>

namespace vorn {
namespace {

namespace fs = std::filesystem;

// "VORNDGST", the version, the time of the last full check, the number of records; then the
// records, each: the path's length and bytes, volume, file number, size, write time, change time,
// kind, digest; then the SHA-256 of everything before it. Numbers are little-endian.
constexpr std::string_view magic = "VORNDGST";
constexpr std::uint32_t version = 1;
constexpr std::size_t headerSize = magic.size() + 4 + 8 + 8;
constexpr std::size_t fixedRecordSize = 4 + 5 * 8 + 1 + 32;
constexpr std::size_t trailerSize = 32;
// Where a record's kind lies after its path: past volume, file number, size and the two times.
constexpr std::size_t kindAt = 40;
// Far above the largest list's records; a bigger file is not ours.
constexpr std::uint64_t maxCacheSize = std::uint64_t{1} << 30;
// FAT's write times are two seconds apart; every other file system is finer.
constexpr std::int64_t racySeconds = 2;

class Writer final {
public:
    explicit Writer(std::function<bool(std::string_view)> sink)
        : sink(std::move(sink))
    {
        buffer.reserve(piece + roomPastPiece);
    }

    void number(std::uint64_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i) {
            buffer += static_cast<char>((value >> (8 * i)) & 0xff);
        }
    }
    void text(std::string_view value) { buffer += value; }
    // Hands what is gathered to the sink once there is enough of it, or at the end.
    bool pass(bool atEnd = false)
    {
        if (buffer.size() < piece && !atEnd) {
            return true;
        }
        sha.update(buffer);
        const bool ok = sink(buffer);
        buffer.clear();
        return ok;
    }
    bool finish()
    {
        if (!pass(true)) {
            return false;
        }
        Sha256Digest digest{};
        if (!sha.finish(digest)) {
            return false;
        }
        return sink({reinterpret_cast<const char*>(digest.data()), digest.size()});
    }

private:
    // What is handed to the sink at once: a long list's cache is never gathered whole. The
    // buffer has room for the record that crosses it, unless that one's path is very long.
    static constexpr std::size_t piece = std::size_t{64} << 10;
    static constexpr std::size_t roomPastPiece = 512;
    std::function<bool(std::string_view)> sink;
    std::string buffer;
    Sha256 sha;
};

bool writeCache(Writer& out, std::size_t count,
                const std::function<void(const DigestRecordSink&)>& forEach,
                std::int64_t lastFullCheck)
{
    out.text(magic);
    out.number(version, 4);
    out.number(static_cast<std::uint64_t>(lastFullCheck), 8);
    out.number(count, 8);
    bool ok = true;
    std::size_t written = 0;
    forEach([&](const DigestRecord& record) {
        if (!ok || written == count) {
            return;
        }
        ++written;
        out.number(record.path.size(), 4);
        out.text(record.path);
        out.number(record.stamp.volume, 8);
        out.number(record.stamp.file, 8);
        out.number(record.stamp.size, 8);
        out.number(static_cast<std::uint64_t>(record.stamp.modified), 8);
        out.number(static_cast<std::uint64_t>(record.stamp.changed), 8);
        out.number(record.stamp.kind == platform::FileIdentity::Kind::Regular ? 1 : 0, 1);
        out.text({reinterpret_cast<const char*>(record.digest.data()), record.digest.size()});
        ok = out.pass();
    });
    // A count that the records do not fill would make a cache that reads as damaged.
    return ok && written == count && out.finish();
}

std::function<void(const DigestRecordSink&)> eachOf(const std::vector<DigestRecord>& records)
{
    return [&records](const DigestRecordSink& sink) {
        for (const DigestRecord& record : records) {
            sink(record);
        }
    };
}

std::uint64_t numberAt(std::string_view bytes, std::size_t offset, int size)
{
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) {
        value |= std::uint64_t{static_cast<unsigned char>(bytes[offset + i])} << (8 * i);
    }
    return value;
}

// The record whose bytes, from its path's length to its digest, are `bytes`.
DigestRecord recordIn(std::string_view bytes)
{
    const auto length = static_cast<std::size_t>(numberAt(bytes, 0, 4));
    DigestRecord record;
    record.path = bytes.substr(4, length);
    std::size_t at = 4 + length;
    record.stamp.volume = numberAt(bytes, at, 8);
    record.stamp.file = numberAt(bytes, at + 8, 8);
    record.stamp.size = numberAt(bytes, at + 16, 8);
    record.stamp.modified = static_cast<std::int64_t>(numberAt(bytes, at + 24, 8));
    record.stamp.changed = static_cast<std::int64_t>(numberAt(bytes, at + 32, 8));
    record.stamp.kind = bytes[at + kindAt] == 1 ? platform::FileIdentity::Kind::Regular
                                                : platform::FileIdentity::Kind::Other;
    at += kindAt + 1;
    std::memcpy(record.digest.data(), bytes.data() + at, record.digest.size());
    return record;
}

// A cache file read front to back through a small window, hashing what it hands out, within the
// `size` the file had when it was looked at.
class PieceReader final {
public:
    PieceReader(std::FILE* in, std::size_t size)
        : in(in)
        , left(size)
    {
    }

    enum class Hashed { Yes, No };
    // The next `count` bytes, valid until the next call; none when the file ends first.
    std::optional<std::string_view> take(std::size_t count, Hashed hashed = Hashed::Yes)
    {
        if (!fill(count)) {
            return std::nullopt;
        }
        const std::string_view piece(window.data() + at, count);
        at += count;
        if (hashed == Hashed::Yes) {
            sha.update(piece);
        }
        return piece;
    }
    // The same without moving on.
    std::optional<std::string_view> peek(std::size_t count)
    {
        if (!fill(count)) {
            return std::nullopt;
        }
        return std::string_view(window.data() + at, count);
    }
    bool digest(Sha256Digest& digest) { return sha.finish(digest); }
    // Whether every byte was handed out and the file holds no more.
    bool atEnd() { return at == window.size() && left == 0 && std::fgetc(in) == EOF; }

private:
    bool fill(std::size_t count)
    {
        if (window.size() - at >= count) {
            return true;
        }
        if (count - (window.size() - at) > left) {
            return false;
        }
        window.erase(0, at);
        at = 0;
        const std::size_t want = std::min(left, std::max(count - window.size(), pieceSize));
        const std::size_t had = window.size();
        window.resize(had + want);
        const std::size_t got = std::fread(window.data() + had, 1, want, in);
        window.resize(had + got);
        left -= got;
        return got == want && window.size() >= count;
    }

    static constexpr std::size_t pieceSize = std::size_t{64} << 10;
    std::FILE* in;
    std::size_t left; // bytes of the file not read yet
    std::string window;
    std::size_t at = 0; // where the bytes not handed out begin in `window`
    Sha256 sha;
};

} // namespace

DigestCache DigestCache::read(const fs::path& file)
{
    auto kept = platform::readKeptFile(file, maxCacheSize);
    if (!kept) {
        return {};
    }
    return parse(std::move(kept->bytes), kept->modified);
}

DigestCache DigestCache::parse(std::string bytes, std::int64_t writtenAt)
{
    if (bytes.size() < headerSize + trailerSize || bytes.size() > maxCacheSize ||
        std::string_view(bytes).substr(0, magic.size()) != magic ||
        numberAt(bytes, magic.size(), 4) != version) {
        return {};
    }
    const std::string_view content(bytes.data(), bytes.size() - trailerSize);
    Sha256Digest digest{};
    if (!sha256Of(content, digest) ||
        std::memcmp(digest.data(), bytes.data() + content.size(), trailerSize) != 0) {
        return {};
    }
    const std::uint64_t count = numberAt(bytes, magic.size() + 4 + 8, 8);
    if (count > (content.size() - headerSize) / fixedRecordSize) {
        return {};
    }
    DigestCache cache;
    cache.sorted.reserve(static_cast<std::size_t>(count));
    std::size_t offset = headerSize;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (content.size() - offset < fixedRecordSize) {
            return {};
        }
        const std::uint64_t length = numberAt(bytes, offset, 4);
        if (content.size() - offset - fixedRecordSize < length) {
            return {};
        }
        // The kind is 1 (a regular file) or 0: any other byte is not a cache this program wrote.
        const auto kind = static_cast<unsigned char>(bytes[offset + 4 + length + kindAt]);
        if (kind > 1) {
            return {};
        }
        cache.sorted.push_back(static_cast<std::uint32_t>(offset));
        offset += fixedRecordSize + static_cast<std::size_t>(length);
    }
    if (offset != content.size()) {
        return {};
    }
    cache.fullCheckAt = static_cast<std::int64_t>(numberAt(bytes, magic.size() + 4, 8));
    cache.writtenAt = writtenAt;
    cache.bytes = std::move(bytes);
    std::sort(cache.sorted.begin(), cache.sorted.end(), [&cache](std::uint32_t a, std::uint32_t b) {
        return cache.pathAt(a) < cache.pathAt(b);
    });
    return cache;
}

std::string_view DigestCache::pathAt(std::uint32_t offset) const
{
    const std::string_view all(bytes);
    return all.substr(offset + 4, static_cast<std::size_t>(numberAt(all, offset, 4)));
}

DigestRecord DigestCache::recordAt(std::uint32_t offset) const
{
    const std::string_view all(bytes);
    const auto length = static_cast<std::size_t>(numberAt(all, offset, 4));
    return recordIn(all.substr(offset, fixedRecordSize + length));
}

std::vector<DigestRecord> DigestCache::records() const
{
    std::vector<std::uint32_t> offsets = sorted;
    std::sort(offsets.begin(), offsets.end());
    std::vector<DigestRecord> all;
    all.reserve(offsets.size());
    for (const std::uint32_t offset : offsets) {
        all.push_back(recordAt(offset));
    }
    return all;
}

std::optional<DigestRecord> DigestCache::find(std::string_view path) const
{
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), path,
                                     [this](std::uint32_t offset, std::string_view wanted) {
                                         return recordAt(offset).path < wanted;
                                     });
    if (it == sorted.end()) {
        return std::nullopt;
    }
    DigestRecord record = recordAt(*it);
    if (record.path != path) {
        return std::nullopt;
    }
    return record;
}

std::optional<Sha256Digest> DigestCache::vouchFor(std::string_view path,
                                                  const platform::FileIdentity& now) const
{
    const auto record = find(path);
    if (!record || now.kind != platform::FileIdentity::Kind::Regular || record->stamp != now ||
        !settled(*record)) {
        return std::nullopt;
    }
    return record->digest;
}

bool DigestCache::settled(const DigestRecord& record) const
{
    return recordSettled(record, writtenAt);
}

bool recordSettled(const DigestRecord& record, std::int64_t writtenAt)
{
    const std::int64_t margin = racySeconds * platform::fileTimeUnitsPerSecond;
    const std::int64_t latest = std::max(record.stamp.modified, record.stamp.changed);
    return latest <= std::numeric_limits<std::int64_t>::max() - margin &&
           latest + margin < writtenAt;
}

std::optional<DigestCacheSummary> readDigestCacheInPieces(const fs::path& file,
                                                          const DigestRecordReader& onRecord)
{
    const auto stamp = platform::identityAt(file);
    if (!stamp || stamp->kind != platform::FileIdentity::Kind::Regular ||
        stamp->size < headerSize + trailerSize || stamp->size > maxCacheSize) {
        return std::nullopt;
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(openFile(file, "rb"), &std::fclose);
    if (!in) {
        return std::nullopt;
    }
    PieceReader reader(in.get(), static_cast<std::size_t>(stamp->size));
    const auto head = reader.take(headerSize);
    if (!head || head->substr(0, magic.size()) != magic ||
        numberAt(*head, magic.size(), 4) != version) {
        return std::nullopt;
    }
    DigestCacheSummary summary;
    summary.lastFullCheck = static_cast<std::int64_t>(numberAt(*head, magic.size() + 4, 8));
    const std::uint64_t count = numberAt(*head, magic.size() + 4 + 8, 8);
    if (count > (stamp->size - headerSize - trailerSize) / fixedRecordSize) {
        return std::nullopt;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto fixed = reader.peek(4);
        if (!fixed) {
            return std::nullopt;
        }
        const std::uint64_t length = numberAt(*fixed, 0, 4);
        const auto bytes = reader.take(fixedRecordSize + static_cast<std::size_t>(length));
        // The kind is 1 (a regular file) or 0: any other byte is not a cache this program wrote.
        if (!bytes || static_cast<unsigned char>((*bytes)[4 + length + kindAt]) > 1) {
            return std::nullopt;
        }
        const DigestRecord record = recordIn(*bytes);
        onRecord(record,
                 recordSettled(record, stamp->modified) ? RecordAge::Settled : RecordAge::TooNew);
    }
    Sha256Digest digest{};
    if (!reader.digest(digest)) {
        return std::nullopt;
    }
    const auto trailer = reader.take(trailerSize, PieceReader::Hashed::No);
    if (!trailer || !reader.atEnd() ||
        std::memcmp(digest.data(), trailer->data(), trailerSize) != 0) {
        return std::nullopt;
    }
    summary.records = static_cast<std::size_t>(count);
    return summary;
}

std::string digestCacheBytes(const std::vector<DigestRecord>& records, std::int64_t lastFullCheck)
{
    std::string bytes;
    Writer out([&bytes](std::string_view piece) {
        bytes += piece;
        return true;
    });
    writeCache(out, records.size(), eachOf(records), lastFullCheck);
    return bytes;
}

Status writeDigestCache(const fs::path& file, const std::vector<DigestRecord>& records,
                        std::int64_t lastFullCheck)
{
    return writeDigestCache(file, records.size(), eachOf(records), lastFullCheck);
}

Status writeDigestCache(const fs::path& file, std::size_t count,
                        const std::function<void(const DigestRecordSink&)>& forEach,
                        std::int64_t lastFullCheck)
{
    return platform::writeInOneStep(file, [&](std::FILE* out) {
        int writeError = 0;
        Writer writer([&](std::string_view piece) {
            if (std::fwrite(piece.data(), 1, piece.size(), out) != piece.size()) {
                writeError = errno;
                return false;
            }
            return true;
        });
        if (!writeCache(writer, count, forEach, lastFullCheck)) {
            return writeError != 0 ? writeError : EIO;
        }
        return 0;
    });
}

} // namespace vorn
