#pragma once

#include "core/platform/process.h"

#include <filesystem>
#include <optional>
#include <string>

namespace vorn::test {

// Another program holding a file open, as a virus scanner or an indexer holds a file just
// written: tests/support/file_holder, run from a copy in the working directory. `mode` is the
// holder's ("share-delete", "no-share-delete", "no-share-write"); with `seconds` it lets go by
// itself once they have passed, else when told to. Returns from construction once the file is
// held (or the holder failed: held() tells).
class HeldFile final {
public:
    HeldFile(const std::filesystem::path& file, const std::string& mode,
             std::optional<int> seconds = std::nullopt);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    bool held() const { return holder.has_value(); }
    // Tells the holder to let go, if it has not yet, and waits until it has ended; true when it
    // ended normally.
    bool release();

private:
    std::filesystem::path file;
    std::optional<platform::ProcessId> holder;
};

} // namespace vorn::test
