/*
 * Turns a delta plan into an ordered list of spans, then builds the new file from them.
 * assemblySources walks the plan's chunks and splits or joins them by origin: local file, fetched
 * range or bytes already in the staging file. assemblePatch goes through that list in order, waits
 * for a range before reading what it delivers, and passes the bytes to a hashing writer. The
 * staging file is both a source and the destination, so the spans must stay in file order.
 */
#include "core/updater/delta/patch_assembly.h"

#include "core/common/file_io.h"
#include "core/platform/file_ops.h"
#include "core/updater/hashing/hashing_writer.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace vorn {
namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Whether `next` continues `source`: the same kind, from the same place (a local span), the same
// range (a fetched one), within `maxSpan` bytes. The sources come in file order, so each follows
// the one before it in the new file.
bool extend(AssemblySource& source, const AssemblySource& next, std::uint64_t maxSpan)
{
    // Refuses growth past the cap and leaves the length as it was. With a cap of 100, a span of 60
    // takes 40 more but not 41. It stands last in the conditions below, so nothing grows unless
    // the rest matched.
    const auto grow = [&](std::uint64_t& length, std::uint64_t more) {
        if (length + more > maxSpan) {
            return false;
        }
        length += more;
        return true;
    };
    if (auto* local = std::get_if<LocalSpan>(&source)) {
        const auto* following = std::get_if<LocalSpan>(&next);
        return following != nullptr && following->file == local->file &&
               following->from == local->from + local->length &&
               grow(local->length, following->length);
    }
    if (auto* fetched = std::get_if<FetchedSpan>(&source)) {
        const auto* following = std::get_if<FetchedSpan>(&next);
        return following != nullptr && following->range == fetched->range &&
               grow(fetched->length, following->length);
    }
    const auto* following = std::get_if<KeptSpan>(&next);
    return following != nullptr && grow(std::get<KeptSpan>(source).length, following->length);
}

} // namespace

std::vector<AssemblySource> assemblySources(const DeltaPlan& plan, std::uint64_t maxSpan)
{
    std::vector<AssemblySource> sources;
    // The cap limits joining only: a single chunk longer than maxSpan is still added whole.
    const auto add = [&](const AssemblySource& next) {
        if (sources.empty() || !extend(sources.back(), next, maxSpan)) {
            sources.push_back(next);
        }
    };
    // Both cursors move forward only, which relies on the chunks, the ranges and the arrived
    // stretches being ascending.
    std::size_t range = 0;
    std::size_t arrived = 0;
    for (const ChunkSource& chunk : plan.chunks) {
        // Tested before the ranges are searched. A chunk whose offset mergeCheapGaps cleared falls
        // through to the walk below and is found in a range.
        if (chunk.localOffset) {
            add(LocalSpan{*chunk.localOffset, chunk.length, chunk.file});
            continue;
        }
        if (chunk.inPlace) {
            add(KeptSpan{chunk.offset, chunk.length});
            continue;
        }
        // A chunk to fetch: its stretches that arrived earlier, and those of the ranges.
        std::uint64_t at = chunk.offset;
        const std::uint64_t end = chunk.offset + chunk.length;
        // Each turn takes the stretch or range that covers `at`, up to its end or the chunk's. A
        // chunk at [100, 200) with {120, 30} arrived and {100, 20} and {150, 50} to fetch gives a
        // fetched span of 20, a kept one of 30 and a fetched one of 50.
        while (at < end) {
            arrived = firstEndingAfter(plan.arrived, arrived, at);
            range = firstEndingAfter(plan.fetches, range, at);
            if (arrived < plan.arrived.size() && plan.arrived[arrived].first <= at) {
                const ByteRange& stretch = plan.arrived[arrived];
                const std::uint64_t to = std::min(stretch.first + stretch.length, end);
                add(KeptSpan{at, to - at});
                at = to;
            } else if (range < plan.fetches.size() && plan.fetches[range].first <= at) {
                const ByteRange& fetch = plan.fetches[range];
                // A range may run on into later chunks. The rest is taken up on their turn, and
                // `add` joins the pieces again as far as the cap allows.
                const std::uint64_t to = std::min(fetch.first + fetch.length, end);
                add(FetchedSpan{at, to - at, range});
                at = to;
            } else {
                // Bytes that neither arrived nor are fetched: not a plan of planDelta's. They are
                // left out, and the assembled file's digest is then not the listed one.
                break;
            }
        }
    }
    return sources;
}

Result<std::string> assemblePatch(const std::vector<AssemblySource>& sources,
                                  const AssemblyFiles& files,
                                  const std::function<bool(std::size_t)>& awaitRange,
                                  const std::atomic<bool>& stop)
{
    const File arrived(openFile(files.staging, "rb"), std::fclose);
    // Opened for update because "wb" would empty the file and lose the bytes already in it. The
    // separate read handle has its own position, so seeking for a source does not move the place
    // of the next write.
    const File target(openFile(files.staging, "r+b"), std::fclose);
    if (!arrived || !target) {
        return Error{"open", ErrorKind::Disk};
    }
    for (std::FILE* file : {arrived.get(), target.get()}) {
        // Without a buffer, a read cannot return old contents held from before a range was
        // written. setvbuf has to come before any other operation on the stream.
        std::setvbuf(file, nullptr, _IONBF, 0);
    }
    // The local files, each opened at its first span.
    std::vector<File> locals;
    locals.reserve(files.seeds.size() + 1);
    // One slot more than there are seeds, because slot 0 is the older version. The slots are added
    // one by one since this File type has no default constructor.
    for (std::size_t i = 0; i <= files.seeds.size(); ++i) {
        locals.emplace_back(nullptr, std::fclose);
    }
    // Gives null for an unknown number or a file that does not open, which `copy` turns into a
    // read error.
    const auto localFile = [&](std::size_t file) -> std::FILE* {
        if (file >= locals.size()) {
            return nullptr;
        }
        if (!locals[file]) {
            locals[file].reset(openFile(file == 0 ? files.local : files.seeds[file - 1], "rb"));
            if (locals[file]) {
                std::setvbuf(locals[file].get(), nullptr, _IONBF, 0);
            }
        }
        return locals[file].get();
    };
    // Declared after the target handle, so on an early return it is destroyed before the file it
    // writes to is closed.
    HashingWriter writer(target.get(), files.target);
    std::string buffer;
    const auto copy = [&](std::FILE* from, std::uint64_t offset, std::uint64_t length) -> Status {
        // Holds a whole span in memory, so the maxSpan given to assemblySources largely sets how
        // much is used.
        buffer.resize(length);
        if (from == nullptr || !platform::seekFile(from, offset) ||
            std::fread(buffer.data(), 1, buffer.size(), from) != buffer.size()) {
            return Error{"read", ErrorKind::Disk};
        }
        if (!writer.append(buffer)) {
            return Error{writer.writeError(), ErrorKind::Disk};
        }
        return {};
    };
    for (const AssemblySource& source : sources) {
        // Checked once per span, so a stop may have to wait for the copy or range wait in
        // progress. Relaxed order is enough for a flag that hands over no other data here.
        if (stop.load(std::memory_order_relaxed)) {
            return Error{"stopped", ErrorKind::Cancelled};
        }
        Status copied;
        if (const auto* span = std::get_if<LocalSpan>(&source)) {
            copied = copy(localFile(span->file), span->from, span->length);
        } else if (const auto* fetched = std::get_if<FetchedSpan>(&source)) {
            // Must come before the read, or the staging file might not hold these bytes yet. A
            // range split by the cap is awaited once for each of its spans, so awaitRange must
            // accept the same number again.
            if (!awaitRange(fetched->range)) {
                return Error{"stopped", ErrorKind::Cancelled};
            }
            copied = copy(arrived.get(), fetched->at, fetched->length);
        } else {
            const auto& kept = std::get<KeptSpan>(source);
            copied = copy(arrived.get(), kept.at, kept.length);
        }
        if (!copied.ok()) {
            return copied.error();
        }
    }
    auto digest = writer.finish();
    if (!digest) {
        return Error{digest.error().text, ErrorKind::Disk};
    }
    return digest;
}

} // namespace vorn
