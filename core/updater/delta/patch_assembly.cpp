#include "core/updater/delta/patch_assembly.h"

#include "core/common/file_io.h"
#include "core/platform/file_ops.h"
#include "core/updater/hashing/hashing_writer.h"

#include <cstdio>
#include <memory>

namespace vorn {
namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Whether `chunk` continues `source`, a span of the same kind, within `maxSpan` bytes.
bool extend(AssemblySource& source, const ChunkSource& chunk, std::size_t range,
            std::uint64_t maxSpan)
{
    const auto grow = [&](std::uint64_t& length) {
        if (length + chunk.length > maxSpan) {
            return false;
        }
        length += chunk.length;
        return true;
    };
    if (auto* local = std::get_if<LocalSpan>(&source)) {
        return chunk.localOffset && *chunk.localOffset == local->from + local->length &&
               grow(local->length);
    }
    if (auto* fetched = std::get_if<FetchedSpan>(&source)) {
        return !chunk.localOffset && !chunk.inPlace && fetched->range == range &&
               grow(fetched->length);
    }
    return chunk.inPlace && grow(std::get<KeptSpan>(source).length);
}

} // namespace

std::vector<AssemblySource> assemblySources(const DeltaPlan& plan, std::uint64_t maxSpan)
{
    std::vector<AssemblySource> sources;
    std::size_t range = 0;
    for (const ChunkSource& chunk : plan.chunks) {
        const bool fetched = !chunk.localOffset && !chunk.inPlace;
        if (fetched) {
            while (range < plan.fetches.size() &&
                   plan.fetches[range].first + plan.fetches[range].length <= chunk.offset) {
                ++range;
            }
        }
        if (!sources.empty() && extend(sources.back(), chunk, range, maxSpan)) {
            continue;
        }
        if (chunk.localOffset) {
            sources.emplace_back(LocalSpan{*chunk.localOffset, chunk.length});
        } else if (chunk.inPlace) {
            sources.emplace_back(KeptSpan{chunk.offset, chunk.length});
        } else {
            sources.emplace_back(FetchedSpan{chunk.offset, chunk.length, range});
        }
    }
    return sources;
}

Result<std::string> assemblePatch(const std::vector<AssemblySource>& sources,
                                  const AssemblyFiles& files,
                                  const std::function<bool(std::size_t)>& awaitRange,
                                  const std::atomic<bool>& stop)
{
    const File local(openFile(files.local, "rb"), std::fclose);
    const File arrived(openFile(files.staging, "rb"), std::fclose);
    const File target(openFile(files.staging, "r+b"), std::fclose);
    if (!local || !arrived || !target) {
        return Error{"open", ErrorKind::Disk};
    }
    for (std::FILE* file : {local.get(), arrived.get(), target.get()}) {
        std::setvbuf(file, nullptr, _IONBF, 0);
    }
    HashingWriter writer(target.get(), files.target);
    std::string buffer;
    const auto copy = [&](std::FILE* from, std::uint64_t offset, std::uint64_t length) -> Status {
        buffer.resize(length);
        if (!platform::seekFile(from, offset) ||
            std::fread(buffer.data(), 1, buffer.size(), from) != buffer.size()) {
            return Error{"read", ErrorKind::Disk};
        }
        if (!writer.append(buffer)) {
            return Error{writer.writeError(), ErrorKind::Disk};
        }
        return {};
    };
    for (const AssemblySource& source : sources) {
        if (stop.load(std::memory_order_relaxed)) {
            return Error{"stopped", ErrorKind::Cancelled};
        }
        Status copied;
        if (const auto* span = std::get_if<LocalSpan>(&source)) {
            copied = copy(local.get(), span->from, span->length);
        } else if (const auto* fetched = std::get_if<FetchedSpan>(&source)) {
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
