#pragma once

#include "core/common/result.h"
#include "core/net/http_client.h"
#include "core/net/transfer_loop.h"
#include "core/updater/fetch/fetch_task.h"
#include "core/updater/fetch/segments.h"
#include "core/updater/hashing/file_digest.h"
#include "core/updater/staging/staging.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

// Files of at least this listed size are fetched from every server at once.
inline constexpr std::uint64_t segmentedFileSize = std::uint64_t{8} * 1024 * 1024;

// Fetches one big listed file from all its servers at once (ListedFetch::sources, those that
// `wrongServers` does not name), in pieces (segments.h), each with one
// "Range: bytes=<first>-<last>" request (never more than one range, so that caches and object
// stores answer it), one request per server at a time: a faster server asks for more pieces, and
// at the end an idle server takes over the tail of a running piece, or the whole piece of a
// server that has sent nothing of it, which is then asked no more for this file. Pieces are
// written at their places in the part file (staging.h) and hashed in file order as the bytes
// before them are there; the whole file must have the listed digest. A server that fails (no
// answer, an error status, a stall, a range of a file of another size) drops out, marked in
// `wrongServers` for a wrong copy, and its piece goes on from where it stopped on another; only
// when every server has dropped out does the task fail, with the list's own server's error if it
// failed, else the first one. A server that answers a range with the whole file, or a whole file
// whose digest is wrong (which server sent the wrong bytes is not known), ends the task in
// State::WholeFileNeeded: the pass then fetches the file from one server after another. A task
// that fails or is cancelled keeps the part with a record of the bytes from the file's start that
// arrived without a gap (no validator: the servers' differ), so that the next pass asks only for
// the rest. Lives on the loop's thread.
class SegmentedFetchTask final : public FetchTask {
public:
    SegmentedFetchTask(ListedFetch fetch, std::optional<KeptPart> kept);
    ~SegmentedFetchTask() override;
    SegmentedFetchTask(const SegmentedFetchTask&) = delete;
    SegmentedFetchTask& operator=(const SegmentedFetchTask&) = delete;

    // Whether `fetch` is fetched this way: a listed size of at least segmentedFileSize, more
    // than one server that no transfer found wrong, and a kept part, if any, shorter than it.
    static bool suits(const ListedFetch& fetch, const std::optional<KeptPart>& kept);

    void start(net::TransferLoop& loop, std::function<void()> finished, QueuePlace place) override;
    void cancel() override;

private:
    struct Server {
        enum class State { Idle, Busy, Out };
        State state = State::Idle;
        std::optional<std::size_t> piece;
        std::optional<net::TransferLoop::Id> request;
        std::optional<Error> failure; // why its latest response was refused
    };

    void schedule();
    void ask(std::size_t server, std::size_t piece, QueuePlace place);
    bool accept(std::size_t server, const net::HttpResponse& response);
    bool receive(std::size_t server, std::string_view chunk);
    void pieceEnded(std::size_t server, const Result<net::HttpResponse>& response);
    void drop(std::size_t server, const Error& error);
    void afterPiece();
    Status openPart();
    bool catchUp();
    void conclude();
    void noServerLeft();
    void stopAll(const Error& error);
    void keepForResume();
    void writeRecord(std::uint64_t bytes);
    void closeFiles();
    bool usable(std::size_t server) const;

    const ListedFetch fetch;
    const StagingNames names;
    const std::uint64_t size;
    std::optional<KeptPart> kept;
    Segments segments;
    std::vector<Server> servers;
    std::vector<std::uint64_t> received; // by server: bytes its running request has sent
    QueuePlace place = QueuePlace::Back; // of the first pieces; the later ones go first
    bool scheduling = false;
    bool scheduleAgain = false;
    bool rangesRefused = false; // a server answered a range with the whole file
    std::optional<Error> firstFailure;
    std::optional<std::filesystem::perms> formerPermissions;
    std::FILE* part = nullptr;
    std::FILE* record = nullptr;
    bool recordWritten = false;
    std::uint64_t recordedAt = 0;
    Sha256 sha;
    std::uint64_t hashedTo = 0; // the bytes from the file's start that the digest covers
};

} // namespace vorn
