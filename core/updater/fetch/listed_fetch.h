#pragma once

#include "core/common/result.h"
#include "core/net/http_client.h"
#include "core/net/transfer_loop.h"
#include "core/updater/fetch/fetch_task.h"
#include "core/updater/install/small_file_writers.h"
#include "core/updater/staging/staging.h"

#include <functional>
#include <memory>
#include <optional>

namespace vorn {

// Fetches one listed file into its staging file (see staging.h) over a TransferLoop, without
// touching the target. With a kept part it asks for the rest with "Range: bytes=<n>-" and
// "If-Range: <validator>": a 206 whose Content-Range starts at n appends to it, a 416 whose
// Content-Range says the file has n bytes finds it whole, a 200 starts again from zero; a 206
// that does not fit, or a whole file that does not match the digest, starts once more from zero
// with a plain request. A fresh request takes only a 200. When the transfer ends before its body
// did (a broken connection, a stall, a cancel) after a response that carried a strong ETag or a
// Last-Modified, the staging file stays with its record (also rewritten every few MiB, for a
// process that is killed); a kept part that no response replaced stays as it was; on every other
// failure both go. Errors as downloadFile's, with their kinds. Lives on the loop's thread.
//
// With more than one source (ListedFetch::sources), the first asked is ListedFetch::firstSource
// (the list's own server for a kept part), and a failure that another server may not have
// (no answer, a stall, an error status, a wrong or oversized copy, an empty body) goes on from the
// next source, a part that the failure kept asked for from where it stopped with a plain Range
// (the validator is the other server's); a server that sent a wrong copy is marked in
// `wrongServers` and skipped by every later transfer. Only when every source failed does the
// task fail, with the list's own server's error, or the first failure's when it was not asked. A
// record of a part from a mirror keeps no validator, so that a later pass asks the list's own
// address for the rest with a plain Range.
//
// With ListedFetch::smallFiles, a small body is taken whole in memory while their budget lasts
// and handed to them; the task ends once they have made its staging file (on the loop's thread,
// from SmallFileWriters::deliver). A body cut on its way is written out here, so that it stays
// for a later pass as any other.
class ListedFetchTask final : public FetchTask {
public:
    ListedFetchTask(ListedFetch fetch, std::optional<KeptPart> kept);
    ~ListedFetchTask() override;
    ListedFetchTask(const ListedFetchTask&) = delete;
    ListedFetchTask& operator=(const ListedFetchTask&) = delete;

    void start(net::TransferLoop& loop, std::function<void()> finished, QueuePlace place) override;
    void cancel() override;

private:
    class Request;
    void attempt(std::optional<KeptPart> keptPart, QueuePlace place);
    void settle(const Result<net::HttpResponse>& response);
    // The outcome of a body handed to ListedFetch::smallFiles.
    void written(Result<StagedFile> staged);
    // Goes on from the next source after a failure another server may not have, or fails.
    void afterFailure(const Error& error);
    // Moves to the next source that no transfer found wrong; false when none is left.
    bool nextSource();
    bool sourceUsable(std::size_t index) const;
    const std::string& sourceURL() const;
    // The part a failure left on disk with its record, to go on from on another server.
    std::optional<KeptPart> keptOnDisk() const;

    const ListedFetch fetch;
    const StagingNames names;
    std::optional<KeptPart> kept; // until the first request takes it
    std::unique_ptr<Request> request;
    std::optional<net::TransferLoop::Id> id;
    std::shared_ptr<SmallFileWriters::Job> job; // a body being written by ListedFetch::smallFiles
    std::size_t source = 0;                     // the place in fetch.sources being asked
    std::size_t tried = 1;                      // sources asked so far, from the first on
    bool startedAgainHere = false;     // the source was asked once more without the kept part
    std::optional<Error> firstFailure; // of the sources tried
};

} // namespace vorn
