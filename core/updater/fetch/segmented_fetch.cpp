#include "core/updater/fetch/segmented_fetch.h"

#include "core/common/file_io.h"
#include "core/common/log.h"
#include "core/net/content_range.h"
#include "core/platform/file_ops.h"
#include "core/updater/install/install.h"
#include "core/updater/staging/resume_record.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

namespace vorn {
namespace {

namespace fs = std::filesystem;

// Pieces are a quarter of a server's share, so that the last ones leave little to wait for,
// within these bounds: a piece costs a request, and a server's pieces follow each other over
// its one connection.
constexpr std::uint64_t smallestPiece = std::uint64_t{1} * 1024 * 1024;
constexpr std::uint64_t largestPiece = std::uint64_t{16} * 1024 * 1024;
constexpr std::uint64_t piecesPerServer = 4;
// A running piece is split for an idle server only when each half keeps at least this much.
constexpr std::uint64_t smallestTail = std::uint64_t{256} * 1024;
// The record is brought up to date after the gap-free start of the file grew this much.
constexpr std::uint64_t recordStep = std::uint64_t{8} * 1024 * 1024;
// Bytes read back at once to hash what arrived ahead of the bytes before it.
constexpr std::size_t readBack = std::size_t{1} * 1024 * 1024;

std::uint64_t pieceSizeFor(std::uint64_t size, std::size_t servers)
{
    const std::uint64_t share = size / (std::max<std::size_t>(servers, 1) * piecesPerServer);
    return std::clamp(share, smallestPiece, largestPiece);
}

std::size_t usableSources(const ListedFetch& fetch)
{
    std::size_t usable = 0;
    for (std::size_t i = 0; i < fetch.sources.size(); ++i) {
        if (fetch.wrongServers == nullptr || !fetch.wrongServers->marked(i)) {
            ++usable;
        }
    }
    return usable;
}

// Whether another server may not have the failure: not for a stop, or for the local disk's.
bool failsOver(ErrorKind kind)
{
    return kind != ErrorKind::Cancelled && kind != ErrorKind::Disk && kind != ErrorKind::DiskFull;
}

} // namespace

SegmentedFetchTask::SegmentedFetchTask(ListedFetch fetch, std::optional<KeptPart> kept)
    : fetch(std::move(fetch))
    , names(stagingNamesFor(this->fetch.path))
    , size(this->fetch.size.value_or(0))
    , kept(std::move(kept))
    , segments(size, this->kept ? this->kept->bytes : 0,
               pieceSizeFor(size, usableSources(this->fetch)))
    , servers(this->fetch.sources.size())
    , received(this->fetch.sources.size(), 0)
{
}

SegmentedFetchTask::~SegmentedFetchTask()
{
    detach();
    cancel();
    closeFiles();
}

bool SegmentedFetchTask::suits(const ListedFetch& fetch, const std::optional<KeptPart>& kept)
{
    return fetch.size && *fetch.size >= segmentedFileSize && usableSources(fetch) > 1 &&
           (!kept || kept->bytes < *fetch.size);
}

bool SegmentedFetchTask::usable(std::size_t server) const
{
    return fetch.wrongServers == nullptr || !fetch.wrongServers->marked(server);
}

void SegmentedFetchTask::start(net::TransferLoop& onLoop, std::function<void()> finished,
                               QueuePlace queuePlace)
{
    running(onLoop, std::move(finished));
    place = queuePlace;
    progress.total = size;
    progress.done = segments.arrived();
    schedule();
    // A file under way goes on before the requests queued since.
    place = QueuePlace::Front;
    if (state() == State::Running &&
        std::none_of(servers.begin(), servers.end(),
                     [](const Server& s) { return s.state == Server::State::Busy; })) {
        noServerLeft();
    }
}

// Gives every idle server a piece: the next one nobody owns, else the tail of a running one.
// Cancelling a taken-over request reports it at once, and so may report others that ended:
// a call made meanwhile only asks this one to look again.
void SegmentedFetchTask::schedule()
{
    if (scheduling) {
        scheduleAgain = true;
        return;
    }
    scheduling = true;
    do {
        scheduleAgain = false;
        for (std::size_t s = 0; s < servers.size() && state() == State::Running; ++s) {
            if (servers[s].state != Server::State::Idle || !usable(s)) {
                continue;
            }
            if (const auto piece = segments.take(s)) {
                ask(s, *piece, place);
                continue;
            }
            const auto takeover = segments.takeOver(s, smallestTail, received);
            if (!takeover) {
                continue;
            }
            ask(s, takeover->piece, place);
            if (takeover->from) {
                // It has sent nothing of its piece: asked no more for this file.
                Server& slow = servers[*takeover->from];
                slow.state = Server::State::Out;
                slow.piece.reset();
                if (const auto id = std::exchange(slow.request, std::nullopt)) {
                    loop->cancel(*id);
                }
            }
        }
    } while (scheduleAgain && state() == State::Running);
    scheduling = false;
}

void SegmentedFetchTask::ask(std::size_t s, std::size_t piece, QueuePlace queuePlace)
{
    const Segments::Piece& p = segments.pieces()[piece];
    Server& server = servers[s];
    server.state = Server::State::Busy;
    server.piece = piece;
    server.failure.reset();
    received[s] = 0;
    net::LoopRequest get;
    get.url = fetch.sources[s];
    get.limits = fetch.limits;
    // The body goes to disk, and the listed digest decides it.
    get.limits.maxBody = 0;
    get.headers = {"Range: bytes=" + std::to_string(p.next()) + "-" + std::to_string(p.end - 1)};
    get.head = [this, s](const net::HttpResponse& response) { return accept(s, response); };
    get.body = [this, s](const net::HttpResponse&, std::string_view chunk) {
        return receive(s, chunk);
    };
    get.done = [this, s](const Result<net::HttpResponse>& response) { pieceEnded(s, response); };
    server.request = loop->add(std::move(get), queuePlace);
}

bool SegmentedFetchTask::accept(std::size_t s, const net::HttpResponse& response)
{
    Server& server = servers[s];
    const Segments::Piece& p = segments.pieces()[*server.piece];
    if (response.status == 200) {
        rangesRefused = true;
        server.failure = Error{"sunucu aralık isteğini karşılamadı: " + response.statusText(),
                               ErrorKind::HttpStatus};
        return false;
    }
    if (response.status != 206) {
        server.failure = Error{"sunucu hatası: " + response.statusText(), ErrorKind::HttpStatus};
        return false;
    }
    const auto range = net::parseContentRange(response.header("Content-Range"));
    if (range && range->total && *range->total != size) {
        server.failure =
            Error{"dosya boyutu listedekiyle uyuşmuyor (sunucu " + std::to_string(*range->total) +
                      " byte, liste " + std::to_string(size) + " byte)",
                  ErrorKind::DigestMismatch};
        return false;
    }
    // A range the request may end before (a piece split meanwhile) is still the one asked for.
    if (!range || range->first != p.next() || !range->last || *range->last + 1 < p.end) {
        server.failure = Error{"sunucu istenen aralığı göndermedi", ErrorKind::HttpStatus};
        return false;
    }
    if (part == nullptr) {
        if (auto opened = openPart(); !opened.ok()) {
            server.failure = opened.error();
            return false;
        }
    }
    progress.answered = true;
    return true;
}

Status SegmentedFetchTask::openPart()
{
    if (auto status = prepareTarget(fetch.path, formerPermissions); !status.ok()) {
        return status;
    }
    const std::uint64_t keptBytes = kept ? kept->bytes : 0;
    std::error_code error;
    if (keptBytes > 0) {
        // The plan found a regular file holding at least the recorded bytes there.
        part = openFile(names.part, "r+b");
    } else if (freeStagingName(names.part)) {
        // "x": never an existing file, and never through a link.
        part = openFile(names.part, "wbx");
        if (part != nullptr && std::fclose(part) != 0) {
            part = nullptr;
        } else if (part != nullptr) {
            part = openFile(names.part, "r+b");
        }
    }
    if (part == nullptr) {
        return Error{"dosya oluşturulamadı: " +
                         fileErrorText("open", pathToUtf8(names.part), errno),
                     ErrorKind::Disk};
    }
    std::setvbuf(part, nullptr, _IONBF, 0);
    platform::resizeFile(names.part, size, error);
    if (error) {
        return Error{"dosya oluşturulamadı: resize " + pathToUtf8(names.part) + ": " +
                         error.message(),
                     ErrorKind::Disk};
    }
    hashedTo = 0;
    if (keptBytes > 0) {
        const std::uint64_t front = keptBytes;
        std::string buffer(readBack, '\0');
        for (std::uint64_t at = 0; at < front;) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(readBack, front - at));
            if (!platform::seekFile(part, at) || std::fread(buffer.data(), 1, want, part) != want) {
                return Error{"yazma hatası: " + fileErrorText("read", fetch.path, errno),
                             ErrorKind::Disk};
            }
            sha.update({buffer.data(), want});
            at += want;
        }
        hashedTo = front;
    }
    writeRecord(segments.prefix());
    return {};
}

bool SegmentedFetchTask::receive(std::size_t s, std::string_view chunk)
{
    Server& server = servers[s];
    if (!server.piece || server.state != Server::State::Busy) {
        return false;
    }
    const std::size_t piece = *server.piece;
    const Segments::Piece& p = segments.pieces()[piece];
    const std::uint64_t at = p.next();
    // Past the piece's end the request goes no further: its tail was split off, or the server
    // sends more than was asked for.
    const std::string_view taken =
        chunk.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), p.left())));
    if (!taken.empty()) {
        if (!platform::seekFile(part, at) ||
            std::fwrite(taken.data(), 1, taken.size(), part) != taken.size()) {
            const int code = errno;
            server.failure = Error{"yazma hatası: " + fileErrorText("write", fetch.path, code),
                                   code == ENOSPC ? ErrorKind::DiskFull : ErrorKind::Disk};
            return false;
        }
        segments.wrote(piece, taken.size());
        received[s] += taken.size();
        if (at == hashedTo) {
            sha.update(taken);
            hashedTo += taken.size();
            if (hashedTo >= recordedAt + recordStep) {
                writeRecord(hashedTo);
            }
        }
        progress.done = segments.arrived();
    }
    // A piece done before its response is: the rest of the answer is of a piece split off.
    return taken.size() == chunk.size();
}

void SegmentedFetchTask::pieceEnded(std::size_t s, const Result<net::HttpResponse>& response)
{
    Server& server = servers[s];
    if (!server.request) {
        return; // cancelled here: the call that cancelled it goes on
    }
    server.request.reset();
    const std::size_t piece = *std::exchange(server.piece, std::nullopt);
    segments.release(piece);
    const bool answered = std::exchange(received[s], 0) > 0;
    if (segments.pieces()[piece].done()) {
        server.state = Server::State::Idle;
        afterPiece();
        return;
    }
    Error error;
    if (server.failure) {
        error = *server.failure;
    } else if (!response) {
        const ErrorKind kind = response.error().kind == ErrorKind::Cancelled ||
                                       response.error().kind == ErrorKind::Stalled
                                   ? response.error().kind
                                   : ErrorKind::Network;
        error =
            Error{(answered ? "yazma hatası: " : "indirme hatası: ") + response.error().text, kind};
    } else {
        error = Error{"yazma hatası: sunucu aralığın tamamını göndermedi", ErrorKind::Network};
    }
    if (!failsOver(error.kind)) {
        stopAll(error);
        return;
    }
    drop(s, error);
    afterPiece();
}

void SegmentedFetchTask::drop(std::size_t s, const Error& error)
{
    servers[s].state = Server::State::Out;
    // The list's own server's failure is the one the player is told of, as with one server.
    if (!firstFailure || s == 0) {
        firstFailure = error;
    }
    if ((error.kind == ErrorKind::DigestMismatch || error.kind == ErrorKind::TooLarge) &&
        fetch.wrongServers != nullptr) {
        fetch.wrongServers->mark(s);
    }
    logLine("mirror: " + fetch.sources[s] + ": " + error.text + "; its part goes to the others");
}

void SegmentedFetchTask::afterPiece()
{
    if (state() != State::Running) {
        return;
    }
    if (!catchUp()) {
        stopAll(
            Error{"yazma hatası: " + fileErrorText("read", fetch.path, errno), ErrorKind::Disk});
        return;
    }
    if (segments.complete()) {
        conclude();
        return;
    }
    schedule();
    if (state() == State::Running &&
        std::none_of(servers.begin(), servers.end(),
                     [](const Server& s) { return s.state == Server::State::Busy; })) {
        noServerLeft();
    }
}

// Hashes what arrived after the bytes the digest covers, reading it back from the part file.
bool SegmentedFetchTask::catchUp()
{
    std::unique_ptr<char[]> buffer;
    while (const auto piece = segments.pieceAt(hashedTo)) {
        const Segments::Piece& p = segments.pieces()[*piece];
        if (p.next() <= hashedTo) {
            break;
        }
        if (!buffer) {
            buffer = std::make_unique_for_overwrite<char[]>(readBack);
        }
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(readBack, p.next() - hashedTo));
        if (!platform::seekFile(part, hashedTo) ||
            std::fread(buffer.get(), 1, want, part) != want) {
            return false;
        }
        sha.update({buffer.get(), want});
        hashedTo += want;
    }
    if (hashedTo >= recordedAt + recordStep) {
        writeRecord(hashedTo);
    }
    return true;
}

void SegmentedFetchTask::conclude()
{
    const std::string digest = hashedTo == size ? sha.hex() : std::string();
    const bool closed = std::fclose(part) == 0;
    part = nullptr;
    if (!closed) {
        stopAll(
            Error{"yazma hatası: " + fileErrorText("close", fetch.path, errno), ErrorKind::Disk});
        return;
    }
    if (auto status = checkDigest(digest, size, fetch.sha256); !status.ok()) {
        // Which server sent the wrong bytes is not known: one after another finds it.
        logLine("mirror: " + fetch.path + ": " + status.error().text +
                "; fetched again from one server at a time");
        closeFiles();
        discardStaging(names);
        needWholeFile();
        return;
    }
    // Should the process end before the install, the next pass finds the part whole.
    writeRecord(size);
    closeFiles();
    progress.done = size;
    succeed(StagedFile(names.part, recordWritten ? names.record : fs::path(), fetch.path,
                       formerPermissions, StagedFile::OnDisk::NotYet));
}

void SegmentedFetchTask::noServerLeft()
{
    if (rangesRefused) {
        closeFiles();
        discardStaging(names);
        needWholeFile();
        return;
    }
    keepForResume();
    fail(firstFailure.value_or(
        Error{"indirme hatası: dosyayı verecek sunucu kalmadı", ErrorKind::Network}));
}

void SegmentedFetchTask::stopAll(const Error& error)
{
    for (Server& server : servers) {
        server.piece.reset();
        if (server.state == Server::State::Busy) {
            server.state = Server::State::Out;
        }
        if (const auto id = std::exchange(server.request, std::nullopt)) {
            loop->cancel(*id);
        }
    }
    // A disk that failed leaves nothing to trust; a full one may have room at the next pass.
    if (error.kind == ErrorKind::Disk) {
        closeFiles();
        discardStaging(names);
    } else {
        keepForResume();
    }
    fail(error);
}

// What arrived from the file's start without a gap stays with its record, for a later pass.
void SegmentedFetchTask::keepForResume()
{
    const std::uint64_t prefix = segments.prefix();
    if (part != nullptr && prefix > 0) {
        writeRecord(prefix);
    }
    const bool keep = part != nullptr && recordWritten && prefix > 0;
    closeFiles();
    if (!keep) {
        discardStaging(names);
    }
}

// Brings the record up to date in place: its length never changes, so one write replaces it.
void SegmentedFetchTask::writeRecord(std::uint64_t bytes)
{
    const auto text = formatResumeRecord({fetch.path, fetch.url, fetch.sha256, {}, bytes});
    if (!text) {
        return;
    }
    if (rewriteResumeRecord(record, names.record, *text)) {
        recordWritten = true;
        recordedAt = bytes;
    }
}

void SegmentedFetchTask::closeFiles()
{
    if (part != nullptr) {
        std::fclose(part);
        part = nullptr;
    }
    if (record != nullptr) {
        std::fclose(record);
        record = nullptr;
    }
}

void SegmentedFetchTask::cancel()
{
    if (state() != State::Running || loop == nullptr) {
        return;
    }
    stopAll(Error{net::cancelledText(), ErrorKind::Cancelled});
}

} // namespace vorn
