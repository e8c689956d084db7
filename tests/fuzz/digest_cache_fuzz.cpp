#include "core/updater/hashing/digest_cache.h"
#include "tests/fuzz/fuzz_target.h"

#include <cstdlib>
#include <string>

// The digest cache is read back from the game folder at every start, where anything may have
// replaced it. What parses must write out again to the same bytes, and each of its records must be
// found by its path.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(vorn::test::asText(data, size));
    const vorn::DigestCache cache = vorn::DigestCache::parse(bytes, 0);
    if (!cache.lastFullCheck()) {
        if (cache.size() != 0) {
            std::abort();
        }
        return 0;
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
