#pragma once

#include "core/common/result.h"
#include "core/net/transfer_loop.h"
#include "core/updater/fetch/wrong_servers.h"
#include "core/updater/install/install.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

class SmallFileWriters;

inline constexpr std::uint64_t unknownSize = std::numeric_limits<std::uint64_t>::max();

// One listed file to fetch.
struct ListedFetch {
    std::string url;    // requested as listed
    std::string path;   // the target, cleaned, relative to the working directory
    std::string sha256; // the listed digest; the whole file must match it, letter case aside
    net::HttpLimits limits;
    // The listed size: a response that declares another, or a body that runs past it, is refused.
    // Without one, no file may be longer than maxUnlistedFileSize (file_list.h).
    std::optional<std::uint64_t> size;
    // Every address the file may come from (sourcesOf, file_list.h), `url` first, each the
    // place of its server among the list's; empty or one alone: `url` only. A failed transfer
    // goes on from the next server that `wrongServers` does not name.
    std::vector<std::string> sources{};
    std::shared_ptr<WrongServers> wrongServers{};
    // The place in `sources` asked first; the others follow in their order, round to the start.
    std::size_t firstSource = 0;
    // Where a body of a listed size up to HashingWriter::helpedBodySize goes once it is whole in
    // memory, while their budget lasts (SmallFileWriters); without them, or beyond the budget, it
    // is written as it arrives. They outlive the fetch.
    SmallFileWriters* smallFiles = nullptr;
};

// What the fetched bytes are: the file itself, or a patch that makes it from the local file.
enum class FetchedBytes { WholeFile, Patch };

// How far one fetch has come. Written and read on the thread that runs the transfer loop.
struct TransferCounters {
    bool answered = false;             // the response's head was accepted
    std::uint64_t done = 0;            // bytes of the file at hand, a resumed part included
    std::uint64_t total = unknownSize; // the whole file's size, when the server told it
    // With FetchedBytes::Patch, `done` and `total` count the bytes fetched, not the file's size.
    FetchedBytes bytes = FetchedBytes::WholeFile;
};

// A fetch the pass waits for goes before every queued request; fetches ahead go after them.
using net::QueuePlace;

// One listed file fetched into its staging file over a TransferLoop, whole or as a patch. Lives on
// the loop's thread, which also calls `finished` once its state is one of the last three.
class FetchTask {
public:
    enum class State {
        Idle,     // not started yet
        Running,  // requests queued or running, or work off the loop's thread
        Received, // the file is whole in its staging file and matches the listed digest
        Failed,   // error() tells why; a Cancelled kind for a cancel
        // The patch could not be made (no usable index, nothing shared with the local file, a
        // server without ranges, a wrong digest): the file is to be fetched whole instead.
        WholeFileNeeded,
    };

    virtual ~FetchTask() = default;

    // Queues the work on `loop`, which must outlive it.
    virtual void start(net::TransferLoop& loop, std::function<void()> finished,
                       QueuePlace place) = 0;
    // Ends the work, keeping what can be resumed; the state then becomes Failed (Cancelled).
    virtual void cancel() = 0;
    // Moves on what waits for work off the loop's thread; called on the loop's thread after
    // every run of the loop.
    virtual void poll() {}

    State state() const { return current; }
    bool finished() const { return current != State::Idle && current != State::Running; }
    const TransferCounters& counters() const { return progress; }
    // With State::Received: the file, until taken.
    StagedFile* received() { return file ? &*file : nullptr; }
    // With State::Failed: why.
    const Error& error() const { return failure; }
    // The file of State::Received, or the error of State::Failed; taken once.
    Result<StagedFile> take();

protected:
    void running(net::TransferLoop& on, std::function<void()> whenFinished);
    // Each ends the task and calls `finished`.
    void succeed(StagedFile received);
    void fail(Error error);
    void needWholeFile();
    // No `finished` call after this: the task is going.
    void detach() { whenFinished = nullptr; }

    net::TransferLoop* loop = nullptr;
    TransferCounters progress;

private:
    void end(State state);

    State current = State::Idle;
    std::function<void()> whenFinished;
    std::optional<StagedFile> file;
    Error failure;
};

} // namespace vorn
