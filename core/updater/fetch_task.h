#pragma once

#include "core/common/result.h"
#include "core/net/transfer_loop.h"
#include "core/updater/staged_file.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

namespace vorn {

inline constexpr std::uint64_t unknownSize = std::numeric_limits<std::uint64_t>::max();

// How far one fetch has come. Written and read on the thread that runs the transfer loop.
struct TransferCounters {
    bool answered = false;             // the answer's head was accepted
    std::uint64_t done = 0;            // bytes of the file at hand, a resumed part included
    std::uint64_t total = unknownSize; // the whole file's size, when the server told it
    // The file is patched: `done` and `total` count the bytes fetched for it, not its size.
    bool patch = false;
};

// One listed file fetched into its staging file over a TransferLoop, whole or as a patch. Lives on
// the loop's thread.
class FetchTask {
public:
    virtual ~FetchTask() = default;

    // Queues the work on `loop`, which must outlive it, before every queued request when
    // `urgent`. `finished` is called on the loop's thread once the outcome is known.
    virtual void start(net::TransferLoop& loop, std::function<void()> finished,
                       bool urgent = false) = 0;
    // Ends the work, keeping what can be resumed; the outcome is then a Cancelled error.
    virtual void cancel() = 0;
    // Moves on what waits for work off the loop's thread; called on the loop's thread after
    // every run of the loop.
    virtual void poll() {}

    virtual bool started() const = 0;
    virtual bool done() const = 0;
    // The kind of a failed outcome, before it is taken.
    virtual std::optional<ErrorKind> failure() const = 0;
    virtual const TransferCounters& counters() const = 0;
    // The staged file of a successful outcome, before it is taken; null otherwise.
    virtual StagedFile* staged() = 0;
    // The outcome, once done(); taken once, after which done() is false again.
    virtual Result<StagedFile> take() = 0;
};

} // namespace vorn
