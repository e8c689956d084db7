#include "core/updater/hashing/digest_cache.h"
#include "tests/fuzz/fuzz_target.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The file the pass's reader reads: one per process, so that fuzzing jobs side by side do not
// share it; removed as the process ends.
struct CacheFile {
    fs::path path = fs::temp_directory_path() /
                    ("vorn-digest-cache-fuzz-" + std::to_string(std::random_device{}()));
    ~CacheFile()
    {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
    bool write(const std::string& bytes) const
    {
        std::FILE* out = std::fopen(path.string().c_str(), "wb");
        if (out == nullptr) {
            return false;
        }
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
        return std::fclose(out) == 0 && written;
    }
};

} // namespace

// The digest cache is read back from the game folder at every start, where anything may have
// replaced it. What parses must write out again to the same bytes, and each of its records must be
// found by its path. The pass reads the file in pieces: that reader must take exactly the caches
// the whole reader takes, with the same records in the same order.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(vorn::test::asText(data, size));
    const vorn::DigestCache cache = vorn::DigestCache::parse(bytes, 0);

    static const CacheFile file;
    if (!file.write(bytes)) {
        std::abort();
    }
    // A record's path lives only for its call: each is kept beside it.
    std::vector<vorn::DigestRecord> pieces;
    std::vector<std::string> paths;
    const auto summary = vorn::readDigestCacheInPieces(
        file.path, [&](const vorn::DigestRecord& record, vorn::RecordAge) {
            pieces.push_back(record);
            paths.emplace_back(record.path);
        });
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        pieces[i].path = paths[i];
    }
    if (summary.has_value() != cache.lastFullCheck().has_value()) {
        std::abort();
    }

    if (!cache.lastFullCheck()) {
        if (cache.size() != 0) {
            std::abort();
        }
        return 0;
    }
    if (summary->records != pieces.size() || summary->lastFullCheck != *cache.lastFullCheck() ||
        vorn::digestCacheBytes(pieces, summary->lastFullCheck) != bytes) {
        std::abort();
    }
    const auto records = cache.records();
    if (records.size() != cache.size() ||
        vorn::digestCacheBytes(records, *cache.lastFullCheck()) != bytes) {
        std::abort();
    }
    for (const vorn::DigestRecord& record : records) {
        const auto found = cache.find(record.path);
        if (!found || found->path != record.path) {
            std::abort();
        }
    }
    return 0;
}
