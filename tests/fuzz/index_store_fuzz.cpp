#include "core/updater/delta/index_store.h"
#include "tests/fuzz/fuzz_target.h"

#include <cstdlib>
#include <string>

// The store of kept indexes is read back from the game folder at every pass that patches, where
// anything may have replaced it. What parses must write out again to the same bytes, within the
// store's bounds, each entry a regular file's with one path and an index of its size.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(vorn::test::asText(data, size));
    const vorn::IndexStore store = vorn::IndexStore::parse(bytes);
    if (store.empty()) {
        return 0;
    }
    if (store.bytes() != bytes || bytes.size() > vorn::maxIndexStoreBytes ||
        store.entries().size() > vorn::maxIndexStoreEntries) {
        std::abort();
    }
    for (const vorn::KeptIndex& entry : store.entries()) {
        if (entry.path.empty() || entry.index.fileSize != entry.stamp.size ||
            entry.index.subParams) {
            std::abort();
        }
    }
    return 0;
}
