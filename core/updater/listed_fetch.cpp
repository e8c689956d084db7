#include "core/updater/listed_fetch.h"

#include "core/common/file_io.h"
#include "core/net/content_range.h"
#include "core/platform/file_ops.h"
#include "core/updater/hashing_writer.h"
#include "core/updater/staged_write.h"
#include "core/updater/staging.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace vorn {
namespace {

namespace fs = std::filesystem;

// A resume record is brought up to date after this many more bytes reached the staging file.
constexpr std::uint64_t recordStep = std::uint64_t{8} * 1024 * 1024;
// Bodies shorter than this are not worth a record until they are cut.
constexpr std::uint64_t recordFrom = std::uint64_t{1024} * 1024;

} // namespace

std::optional<KeptPart> findKeptPart(const ListedFetch& fetch)
{
    const StagingNames names = stagingNamesFor(fetch.path);
    const auto record = readResumeRecord(names.record);
    std::error_code error;
    const fs::file_status status = platform::symlinkStatus(names.part, error);
    if (record && record->path == fetch.path && record->url == fetch.url &&
        record->sha256 == fetch.sha256 && record->bytes > 0 && fs::is_regular_file(status)) {
        const std::uintmax_t size = platform::fileSize(names.part, error);
        if (!error && size >= record->bytes) {
            return KeptPart{record->bytes, record->validator};
        }
    }
    discardStaging(names);
    return std::nullopt;
}

// One request of a ListedFetchTask: with a kept part a ranged one, otherwise a plain one.
//
// Its course: waiting for the answer's head (`started` false) → accept() decides, from the status
// and for a ranged request the Content-Range, whether the body continues the kept part
// (acceptKeptPart: the part is cut to its recorded length and hashed again), replaces it
// (createPart), completes it (a 416: `keptWhole`, no body is written) or fails (`outcome` Failed,
// or StartAgain when a plain request may still succeed) → receive() appends the body through the
// hashing writer and brings the record up to date every recordStep bytes (`resumable`: a
// validator and the derived staging name) → complete() ends it: a whole body is flushed and
// checked against the listed digest and becomes a StagedFile; a failure removes the staging
// file and record unless `keepOnFailure` says a later pass can resume from them.
class ListedFetchTask::Request final {
public:
    enum class Outcome { Done, Failed, StartAgain };

    Request(const ListedFetch& fetch, const StagingNames& names, std::optional<KeptPart> kept,
            TransferCounters& counters)
        : fetch(fetch)
        , names(names)
        , kept(std::move(kept))
        , counters(counters)
    {
    }

    ~Request() { closeFiles(); }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    std::vector<std::string> requestHeaders() const
    {
        if (!kept) {
            return {};
        }
        // Without a validator the Range is plain: should the file have changed on the server,
        // the listed digest refuses the result and the file is fetched again whole.
        std::vector<std::string> headers = {"Range: bytes=" + std::to_string(kept->bytes) + "-"};
        if (!kept->validator.empty()) {
            headers.push_back("If-Range: " + kept->validator);
        }
        return headers;
    }

    bool accept(const net::HttpResponse& response)
    {
        if (started || outcome != Outcome::Done) {
            return outcome == Outcome::Done;
        }
        if (kept) {
            if (response.status == 206 || response.status == 416) {
                return acceptKeptPart(response);
            }
            if (response.status == 200) {
                // The server ignores ranges, or the file changed since: from the start.
                discardStaging(names);
                kept.reset();
            } else {
                // The part stays for a later pass; the server may only be down for now.
                failure = Error{"sunucu hatası: " + response.statusText(), ErrorKind::HttpStatus};
                keepOnFailure = true;
                outcome = Outcome::Failed;
                return false;
            }
        }
        if (response.status != 200) {
            failure = Error{"sunucu hatası: " + response.statusText(), ErrorKind::HttpStatus};
            outcome = Outcome::Failed;
            return false;
        }
        if (auto status = prepareTarget(fetch.path, formerPermissions); !status.ok()) {
            return fail(status.error());
        }
        if (auto status = createPart(); !status.ok()) {
            return fail(status.error());
        }
        validator = strongValidator(response.header("ETag"), response.header("Last-Modified"));
        resumable = canRecord();
        std::optional<std::uint64_t> length;
        if (const auto header = response.header("Content-Length")) {
            length = net::readCount(*header);
        }
        begin(length);
        return true;
    }

    bool receive(const net::HttpResponse& response, std::string_view chunk)
    {
        if (!started && !accept(response)) {
            return false;
        }
        if (keptWhole) {
            return true; // the body of a 416 says nothing about the file
        }
        if (!writer->append(chunk)) {
            return fail(Error{"yazma hatası: " + writer->writeError(), ErrorKind::Disk});
        }
        counters.done = offset + writer->appended();
        if (resumable && (record == nullptr ? writer->size() >= recordFrom
                                            : writer->size() >= recordedAt + recordStep)) {
            writeRecord(offset + writer->size());
        }
        return true;
    }

    // Ends the request: on success the staging file waits for its install.
    Outcome complete(const Result<net::HttpResponse>& response, std::optional<StagedFile>& staged)
    {
        if (outcome != Outcome::Done) {
            settleFailure();
            return outcome;
        }
        if (!response) {
            // A cancel keeps its kind: the caller tells a stop from a failure by it.
            const ErrorKind kind = response.error().kind == ErrorKind::Cancelled
                                       ? ErrorKind::Cancelled
                                       : ErrorKind::Network;
            failure = Error{
                (started ? "yazma hatası: " : "indirme hatası: ") + response.error().text, kind};
            // Before any answer a kept part is as it was; after one, what arrived is kept when
            // a validator lets a later pass ask for the rest, however the transfer ended.
            keepOnFailure = started ? resumable : kept.has_value();
            if (keepOnFailure && started) {
                keepOnFailure = writer->finish().ok();
                if (keepOnFailure) {
                    writeRecord(offset + writer->size());
                    keepOnFailure = recordWritten;
                }
            }
            outcome = Outcome::Failed;
            settleFailure();
            return outcome;
        }
        if (!started && !accept(*response)) {
            settleFailure();
            return outcome;
        }
        // The disk flush is the caller's (StagedFile), off the transfer loop's thread.
        auto digest = finishStagingFile(*writer, part, fetch.path, false);
        if (!digest) {
            failure = digest.error();
            outcome = Outcome::Failed;
            settleFailure();
            return outcome;
        }
        const std::uint64_t size = offset + writer->size();
        if (auto status = checkDigest(*digest, size, fetch.sha256); !status.ok()) {
            // A kept part may be what spoiled the file: one more try from the start.
            outcome = offset > 0 ? Outcome::StartAgain : Outcome::Failed;
            failure = status;
            settleFailure();
            return outcome;
        }
        counters.done = size;
        // Should the process end before the install, the next pass finds the part whole.
        if (record != nullptr) {
            writeRecord(size);
        }
        closeFiles();
        staged.emplace(stagingPath, recordWritten ? names.record : fs::path(), fetch.path,
                       formerPermissions, false);
        stagingPath.clear();
        recordWritten = false;
        return Outcome::Done;
    }

    const Status& error() const { return failure; }

private:
    bool fail(Error error)
    {
        failure = std::move(error);
        outcome = Outcome::Failed;
        return false;
    }

    // Whether a record can describe this transfer: a staging name that a later pass finds. The
    // validator may be empty (a server that sends neither ETag nor Last-Modified).
    bool canRecord() const
    {
        return !randomName &&
               formatResumeRecord({fetch.path, fetch.url, fetch.sha256, validator, 0}).has_value();
    }

    bool acceptKeptPart(const net::HttpResponse& response)
    {
        const auto range = net::parseContentRange(response.header("Content-Range"));
        std::optional<std::uint64_t> total;
        if (response.status == 206) {
            if (!range || !range->first || *range->first != kept->bytes) {
                outcome = Outcome::StartAgain;
                return false;
            }
            total = range->total;
            if (!total) {
                if (const auto header = response.header("Content-Length")) {
                    if (const auto length = net::readCount(*header)) {
                        total = *length + kept->bytes;
                    }
                }
            }
        } else {
            // 416: nothing follows the kept part, which is whole when the server counts as many
            // bytes.
            if (!range || range->first || range->total != kept->bytes) {
                outcome = Outcome::StartAgain;
                return false;
            }
            total = kept->bytes;
            keptWhole = true;
        }
        if (auto status = prepareTarget(fetch.path, formerPermissions); !status.ok()) {
            return fail(status.error());
        }
        std::error_code error;
        platform::resizeFile(names.part, kept->bytes, error);
        if (!error) {
            part = openFile(names.part, "a+b");
        }
        if (error || part == nullptr) {
            const std::string text =
                error ? "resize " + pathToUtf8(names.part) + ": " + error.message()
                      : fileErrorText("open", pathToUtf8(names.part), errno);
            return fail(Error{"dosya oluşturulamadı: " + text, ErrorKind::Disk});
        }
        stagingPath = names.part;
        std::setvbuf(part, nullptr, _IONBF, 0);
        writer.emplace(part, fetch.path);
        started = true;
        if (!writer->hashExisting(kept->bytes)) {
            return fail(Error{"yazma hatası: " + writer->writeError(), ErrorKind::Disk});
        }
        offset = kept->bytes;
        validator = kept->validator;
        resumable = canRecord();
        // The record is made again, so that it is always one this transfer created.
        writeRecord(offset);
        begin(total);
        return true;
    }

    Status createPart()
    {
        part = freeStagingName(names.part) ? openFile(names.part, "wbx") : nullptr;
        if (part != nullptr) {
            stagingPath = names.part;
        } else {
            // The name could not be freed: this transfer cannot be resumed.
            randomName = true;
            part = createRandomStagingFile(fetch.path, stagingPath);
            if (part == nullptr) {
                return Error{"dosya oluşturulamadı: " + fileErrorText("open", fetch.path, errno),
                             ErrorKind::Disk};
            }
        }
        std::setvbuf(part, nullptr, _IONBF, 0);
        writer.emplace(part, fetch.path);
        started = true;
        return {};
    }

    void begin(std::optional<std::uint64_t> total)
    {
        counters.total = total.value_or(unknownSize);
        counters.done = offset;
        counters.answered = true;
    }

    // Brings the record up to date in place: its length never changes, so one write replaces it.
    void writeRecord(std::uint64_t bytes)
    {
        if (!resumable) {
            return;
        }
        const auto text =
            formatResumeRecord({fetch.path, fetch.url, fetch.sha256, validator, bytes});
        if (!text) {
            return;
        }
        if (record == nullptr) {
            record = freeStagingName(names.record) ? openFile(names.record, "wbx") : nullptr;
            if (record == nullptr) {
                return;
            }
            std::setvbuf(record, nullptr, _IONBF, 0);
        }
        if (std::fseek(record, 0, SEEK_SET) == 0 &&
            std::fwrite(text->data(), 1, text->size(), record) == text->size()) {
            recordWritten = true;
            recordedAt = bytes - offset;
        }
    }

    void closeFiles()
    {
        writer.reset();
        if (part != nullptr) {
            std::fclose(part);
            part = nullptr;
        }
        if (record != nullptr) {
            std::fclose(record);
            record = nullptr;
        }
    }

    // A failed request leaves its staging file and record only when a later pass can resume.
    void settleFailure()
    {
        closeFiles();
        if (keepOnFailure && (stagingPath.empty() || stagingPath == names.part)) {
            return;
        }
        if (!stagingPath.empty()) {
            std::error_code ignored;
            platform::removePath(stagingPath, ignored);
        }
        if (!randomName) {
            discardStaging(names);
        }
    }

    const ListedFetch& fetch;
    const StagingNames& names;
    std::optional<KeptPart> kept;
    Outcome outcome = Outcome::Done;
    Status failure;
    bool keepOnFailure = false;
    bool started = false;
    bool keptWhole = false;
    bool randomName = false;
    bool resumable = false;
    std::uint64_t offset = 0;
    std::string validator;
    std::optional<fs::perms> formerPermissions;
    fs::path stagingPath;
    std::FILE* part = nullptr;
    std::optional<HashingWriter> writer;
    std::FILE* record = nullptr;
    bool recordWritten = false;
    std::uint64_t recordedAt = 0;
    TransferCounters& counters;
};

ListedFetchTask::ListedFetchTask(ListedFetch fetch, std::optional<KeptPart> kept)
    : fetch(std::move(fetch))
    , names(stagingNamesFor(this->fetch.path))
    , kept(std::move(kept))
{
}

ListedFetchTask::~ListedFetchTask()
{
    finished = nullptr;
    cancel();
}

void ListedFetchTask::start(net::TransferLoop& onLoop, std::function<void()> whenFinished,
                            bool urgent)
{
    loop = &onLoop;
    finished = std::move(whenFinished);
    attempt(std::exchange(kept, std::nullopt), urgent);
}

void ListedFetchTask::attempt(std::optional<KeptPart> keptPart, bool urgent)
{
    ++attempts;
    request = std::make_unique<Request>(fetch, names, std::move(keptPart), progress);
    Request& r = *request;
    net::LoopRequest get;
    get.url = fetch.url;
    get.limits = fetch.limits;
    // A body goes to disk, and the listed digest decides it.
    get.limits.maxBody = 0;
    get.headers = r.requestHeaders();
    get.head = [&r](const net::HttpResponse& response) { return r.accept(response); };
    get.body = [&r](const net::HttpResponse& response, std::string_view chunk) {
        return r.receive(response, chunk);
    };
    get.done = [this](const Result<net::HttpResponse>& response) { settle(response); };
    id = loop->add(std::move(get), urgent);
}

void ListedFetchTask::settle(const Result<net::HttpResponse>& response)
{
    id.reset();
    std::optional<StagedFile> staged;
    const Request::Outcome result = request->complete(response, staged);
    if (result == Request::Outcome::Done) {
        outcome.emplace(std::move(*staged));
    } else if (result == Request::Outcome::StartAgain && attempts == 1) {
        // The kept part did not fit: once more from the start, with a plain request.
        attempt(std::nullopt, true);
        return;
    } else {
        outcome.emplace(request->error().error());
    }
    request.reset();
    if (finished) {
        finished();
    }
}

void ListedFetchTask::cancel()
{
    if (id && loop != nullptr) {
        loop->cancel(*id);
    }
}

Result<StagedFile> ListedFetchTask::take()
{
    Result<StagedFile> result = std::move(*outcome);
    outcome.reset();
    return result;
}

} // namespace vorn
