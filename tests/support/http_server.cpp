/*
 * Answers HTTP/1.1 requests on a loopback port from replies set in advance, with one thread
 * accepting connections and one more for each connection. On a connection, bytes collect in a
 * buffer until parseHead can read a request, findReply looks up its route, and sendReply waits for
 * other replies if told to, applies a byte range and passes the result to sendPreparedReply, which
 * does the delays, cuts and stalls. One mutex guards the routes, the logs, the open sockets and
 * the worker list, and it is not held while a reply is sent. Shutdown raises the stop signal,
 * which the waits on plain sockets and the timed pauses poll, then joins the acceptor before the
 * workers.
 */
#include "tests/support/http_server.h"

#include "core/common/text.h"
#include "core/net/content_range.h"
#include "tests/support/socket_shim.h"

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include <unistd.h>

namespace vorn::test {

// A socket, and the TLS session over it in the HTTPS mode.
struct ServerConnection {
    int fd = -1;
    // Null over plain HTTP; sendAll and receiveMore choose their path by it. serve() creates and
    // frees it.
    SSL* ssl = nullptr;
};

namespace {

// Sent as it stands when a head or a Content-Length cannot be read. It bypasses sendReply, so such
// a request shows up neither in requests() nor in answers().
constexpr std::string_view badRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// "/a?x=1" gives "/a". Without a '?' find() returns npos and substr() keeps the whole target. The
// result is a view into the argument and must not outlive it.
std::string_view pathOf(std::string_view target)
{
    return target.substr(0, target.find('?'));
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Serves requests and replies alike. The first match wins, so a repeated header's later values are
// not seen.
std::optional<std::string> findHeader(const HttpServer::Headers& headers, std::string_view name)
{
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringAsciiCase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

// 302 and any code not listed get "Found".
std::string_view redirectReason(int code)
{
    switch (code) {
    case 301:
        return "Moved Permanently";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    default:
        return "Found";
    }
}

// Reads errno, so it has to follow the failing call before anything else can change it.
[[noreturn]] void fail(const char* what)
{
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Ready means that poll reported something on the socket, which may be a hang-up or an error; the
// read or write that follows finds out which.
enum class SocketWait { Ready, Stopped, Failed };

// Waits until `fd` is ready for `events` or the server's stop signal comes, whichever is first.
// A client that stopped reading or writing must not hold the server's shutdown: a shutdown() of
// the socket does not wake a blocked send() under Wine.
SocketWait waitForSocket(int fd, short events, int stopFd)
{
    for (;;) {
        PollEntry fds[2] = {{fd, events, 0}, {stopFd, pollIn, 0}};
        if (pollSockets(fds, 2, -1) < 0) {
            if (interrupted()) {
                continue;
            }
            return SocketWait::Failed;
        }
        // The stop signal is looked at first, so it wins even when the socket is ready too. With
        // no time limit on the wait, a quiet stop entry means the socket is what woke it.
        return fds[1].revents != 0 ? SocketWait::Stopped : SocketWait::Ready;
    }
}

// Loops because one write may take only part of the data: what went out is dropped from the front
// and the rest tried again. On false, some of the data may already have been sent. Only the plain
// path watches stopFd.
bool sendAll(const ServerConnection& peer, int stopFd, std::string_view data)
{
    while (!data.empty()) {
        if (peer.ssl != nullptr) {
            const int sent = SSL_write(peer.ssl, data.data(), static_cast<int>(data.size()));
            if (sent <= 0) {
                return false;
            }
            data.remove_prefix(static_cast<size_t>(sent));
            continue;
        }
        if (waitForSocket(peer.fd, pollOut, stopFd) != SocketWait::Ready) {
            return false;
        }
        const long sent = sendSome(peer.fd, data.data(), data.size());
        if (sent < 0) {
            // Neither case is an error: the loop goes back to waiting until the socket can take
            // more, with `data` unchanged.
            if (interrupted() || wouldBlock()) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

// Appends what arrives on the connection; false when the peer closed, on an error, or on
// shutdown.
bool receiveMore(const ServerConnection& peer, int stopFd, std::string& buffer)
{
    // One call appends one piece of at most 16 KiB, which may hold less than a request or more
    // than one; callers loop until they have what they need.
    char chunk[16 * 1024];
    // Decrypted bytes already buffered by the TLS session would never wake poll().
    if (peer.ssl != nullptr && SSL_pending(peer.ssl) > 0) {
        const int got = SSL_read(peer.ssl, chunk, sizeof chunk);
        if (got <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<size_t>(got));
        return true;
    }
    for (;;) {
        if (waitForSocket(peer.fd, pollIn, stopFd) != SocketWait::Ready) {
            return false;
        }
        if (peer.ssl != nullptr) {
            const int got = SSL_read(peer.ssl, chunk, sizeof chunk);
            if (got <= 0) {
                return false;
            }
            buffer.append(chunk, static_cast<size_t>(got));
            return true;
        }
        const long got = receiveSome(peer.fd, chunk, sizeof chunk);
        if (got < 0 && interrupted()) {
            continue;
        }
        // Zero bytes means that the peer closed its side, which ends the connection as an error
        // does.
        if (got <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<size_t>(got));
        return true;
    }
}

// These deleters let makeServerContext throw at any step without leaking the key or the
// certificate.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

// Reports the earliest error in this thread's OpenSSL queue, since these calls do not leave their
// reason in errno.
[[noreturn]] void failTls(const char* what)
{
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    throw std::runtime_error(std::string(what) + ": " + text);
}

// `value` is in OpenSSL's configuration syntax. The certificate stands as both issuer and subject
// in the context because it signs itself. X509_add_ext stores a copy, so the extension is freed
// here on success as well as on failure.
void addExtension(X509* certificate, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr || X509_add_ext(certificate, extension, -1) != 1) {
        X509_EXTENSION_free(extension);
        failTls("certificate extension");
    }
    X509_EXTENSION_free(extension);
}

// A self-signed certificate for 127.0.0.1 and localhost that is its own authority, so a client
// given it as its only trusted authority accepts the server and any other client refuses it.
SSL_CTX* makeServerContext(const std::string& certificatePath)
{
    std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
    std::unique_ptr<X509, CertificateFree> certificate(X509_new());
    if (!key || !certificate) {
        failTls("key");
    }
    X509* cert = certificate.get();
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) {
        failTls("serial");
    }
    // Clears the top bit (0xff becomes 0x7f), so the serial number fits in 16 bytes when encoded;
    // with the bit set, DER would put a zero byte in front to keep the number positive.
    serial[0] &= 0x7f;
    BIGNUM* serialNumber = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(serialNumber, X509_get_serialNumber(cert));
    BN_free(serialNumber);
    X509_set_version(cert, X509_VERSION_3);
    // Valid from an hour ago, which allows for a client clock somewhat behind, until 24 hours from
    // now. A server kept running longer than that would present an expired certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // The same name as issuer and subject marks the certificate as self-issued. `name` belongs to
    // the certificate and is not freed here.
    X509_set_issuer_name(cert, name);
    // Must come before the extensions: the "hash" subject key identifier is computed from this
    // public key.
    X509_set_pubkey(cert, key.get());
    // CA:TRUE together with keyCertSign lets the certificate act as its own authority;
    // digitalSignature is what the TLS handshake needs from it.
    addExtension(cert, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert, NID_key_usage, "critical,digitalSignature,keyCertSign");
    addExtension(cert, NID_subject_key_identifier, "hash");
    addExtension(cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    // ECDSA signs with a fresh random number each time. Wine's certificate check refuses a
    // signature whose r or s is shorter than 32 bytes (about one in a hundred), so the
    // certificate is signed again until both have their full length.
    for (;;) {
        // Signing covers every field set above, so nothing in the certificate may change after
        // this loop.
        if (X509_sign(cert, key.get(), EVP_sha256()) == 0) {
            failTls("sign");
        }
        // The signature is a DER pair of integers, r and s. A value below 2^248 needs 31 bytes or
        // fewer, which happens to each of them about once in 256 signatures. The pointer from
        // X509_get0_signature stays the certificate's, and d2i_ECDSA_SIG moves `der` forward; only
        // `parts` has to be freed.
        const ASN1_BIT_STRING* signature = nullptr;
        X509_get0_signature(&signature, nullptr, cert);
        const unsigned char* der = ASN1_STRING_get0_data(signature);
        ECDSA_SIG* parts = d2i_ECDSA_SIG(nullptr, &der, ASN1_STRING_length(signature));
        const bool full = parts != nullptr && BN_num_bytes(ECDSA_SIG_get0_r(parts)) == 32 &&
                          BN_num_bytes(ECDSA_SIG_get0_s(parts)) == 32;
        ECDSA_SIG_free(parts);
        if (full) {
            break;
        }
    }

    FILE* file = std::fopen(certificatePath.c_str(), "w");
    if (file == nullptr) {
        fail("certificate file");
    }
    const bool written = PEM_write_X509(file, cert) == 1;
    // fclose comes first in the condition so that the file is closed even when the write failed.
    // Its result counts too, because buffered data may fail to reach the disk only at this point.
    if (std::fclose(file) != 0 || !written) {
        fail("certificate file");
    }

    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    // The context takes its own references to the certificate and the key, so the smart pointers
    // may release theirs on return.
    if (context == nullptr || SSL_CTX_use_certificate(context, cert) != 1 ||
        SSL_CTX_use_PrivateKey(context, key.get()) != 1) {
        SSL_CTX_free(context);
        failTls("server context");
    }
    return context;
}

std::string temporaryCertificatePath()
{
    // mkstemp replaces the X's in place and creates the file, which reserves the name;
    // makeServerContext later opens it again by that name. The caller has to remove it.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vorn-test-cert-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        fail("mkstemp");
    }
    ::close(fd);
    return pattern;
}

// A ranged request's "bytes=<first>-" or "bytes=<first>-<last>"; nothing for any other form,
// which is then ignored.
struct ByteSpan {
    // Both ends are inclusive, as in the header. No `last` means up to the end of the body; when
    // present it is not below `first`.
    std::size_t first = 0;
    std::optional<std::size_t> last;
};

// "bytes=5-9" gives 5 and 9, "bytes=5-" gives 5 and no last, and "bytes=9-5" gives nothing because
// it ends before it starts. The size of the body is not known here; rangedReply checks against it.
std::optional<ByteSpan> rangeSpan(const std::optional<std::string>& range)
{
    if (!range || !range->starts_with("bytes=")) {
        return std::nullopt;
    }
    const std::string_view value = std::string_view(*range).substr(6);
    const std::size_t dash = value.find('-');
    if (dash == std::string_view::npos) {
        return std::nullopt;
    }
    const auto first = net::readCount(value.substr(0, dash));
    if (!first) {
        return std::nullopt;
    }
    ByteSpan span{static_cast<std::size_t>(*first), std::nullopt};
    if (dash + 1 < value.size()) {
        const auto last = net::readCount(value.substr(dash + 1));
        if (!last || *last < span.first) {
            return std::nullopt;
        }
        span.last = static_cast<std::size_t>(*last);
    }
    return span;
}

// The reply a route that honours ranges gives to this request.
HttpServer::Reply rangedReply(const HttpServer::Reply& reply, const HttpServer::Request& request)
{
    const auto span = rangeSpan(request.header("Range"));
    if (!reply.ranges || reply.status != 200 || request.method != "GET" || !span) {
        return reply;
    }
    // The value must equal the reply's ETag or Last-Modified exactly. A header the reply lacks
    // never matches, so a reply with neither is sent whole.
    if (const auto ifRange = request.header("If-Range")) {
        if (*ifRange != findHeader(reply.headers, "ETag") &&
            *ifRange != findHeader(reply.headers, "Last-Modified")) {
            return reply;
        }
    }
    // The copy carries the delay, stall, trickle and cut settings along, so those act on the part
    // that is sent and not on the whole body.
    HttpServer::Reply partial = reply;
    const std::string size = std::to_string(reply.body.size());
    if (span->first >= reply.body.size()) {
        partial.status = 416;
        partial.reason = "Range Not Satisfiable";
        partial.body = "";
        partial.headers.emplace_back("Content-Range", "bytes */" + size);
        return partial;
    }
    // A last byte past the end is pulled back: for 10 bytes, "bytes=4-20" becomes 4 to 9, a body
    // of 6 bytes and "bytes 4-9/10".
    const std::size_t last =
        std::min(span->last.value_or(reply.body.size() - 1), reply.body.size() - 1);
    partial.status = 206;
    partial.reason = "Partial Content";
    partial.body = reply.body.substr(span->first, last - span->first + 1);
    partial.headers.emplace_back("Content-Range", "bytes " + std::to_string(span->first) + "-" +
                                                      std::to_string(last) + "/" + size);
    return partial;
}

// Splits "GET /x HTTP/1.1\r\nHost: ...\r\n" (the head without its final blank line).
bool parseHead(std::string_view head, HttpServer::Request& request, std::string& version)
{
    size_t lineEnd = head.find("\r\n");
    std::string_view line = head.substr(0, lineEnd);
    const size_t first = line.find(' ');
    // A search starting at npos finds nothing, so a line without a first space has no second one
    // either. For "GET /x HTTP/1.1" the spaces are at 3 and 6, which leaves "/x" as the target.
    const size_t second = line.find(' ', first == std::string_view::npos ? first : first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) {
        return false;
    }
    request.method = std::string(line.substr(0, first));
    request.target = std::string(line.substr(first + 1, second - first - 1));
    version = std::string(line.substr(second + 1));
    // Each round drops the line just read with its line break. The last header has no line break
    // after it, so the search gives npos and the loop ends once that line is handled.
    while (lineEnd != std::string_view::npos) {
        head.remove_prefix(lineEnd + 2);
        lineEnd = head.find("\r\n");
        line = head.substr(0, lineEnd);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            request.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                         std::string(trim(line.substr(colon + 1))));
        }
    }
    return true;
}

} // namespace

HttpServer::Reply HttpServer::Reply::text(std::string body)
{
    Reply reply;
    reply.body = std::move(body);
    return reply;
}

HttpServer::Reply HttpServer::Reply::withStatus(int code, std::string reason)
{
    Reply reply;
    reply.status = code;
    reply.reason = std::move(reason);
    return reply;
}

HttpServer::Reply HttpServer::Reply::ranged(std::string body, std::string etag)
{
    Reply reply = text(std::move(body));
    reply.ranges = true;
    reply.headers.emplace_back("ETag", std::move(etag));
    return reply;
}

HttpServer::Reply HttpServer::Reply::redirect(std::string location, int code)
{
    Reply reply;
    reply.status = code;
    reply.reason = std::string(redirectReason(code));
    reply.headers.emplace_back("Location", std::move(location));
    // A body the client must not mistake for the target's.
    reply.body = "moved";
    return reply;
}

std::optional<std::string> HttpServer::Request::header(std::string_view name) const
{
    return findHeader(headers, name);
}

HttpServer::HttpServer(Transport transport)
{
    // `tls` stays null in the plain mode, and the other methods tell the mode by that.
    if (transport == Transport::Https) {
        certificatePath = temporaryCertificatePath();
        try {
            tls = makeServerContext(certificatePath);
        } catch (...) {
            // The destructor does not run when the constructor throws, so the file has to be
            // removed here.
            std::remove(certificatePath.c_str());
            throw;
        }
    }
    if (!openStopSignal(stopPipe)) {
        fail("pipe2");
    }
    listenFd = openTcpSocket();
    if (listenFd < 0) {
        fail("socket");
    }
    listenPort = bindLoopback(listenFd, 64);
    if (listenPort == 0) {
        fail("bind");
    }
    // Started last, because the new thread uses the socket, the stop signal and the TLS context at
    // once and without a lock.
    acceptor = std::thread([this] { acceptLoop(); });
}

HttpServer::~HttpServer()
{
    {
        // Set under the lock so that waitForAnswers cannot test `stopping`, miss the notification
        // and then go to sleep.
        std::lock_guard lock(mutex);
        stopping = true;
    }
    answered.notify_all();
    raiseStopSignal(stopPipe);
    // Joined before the sockets are shut: from here on no connection is added to openFds or
    // workers.
    acceptor.join();
    {
        // Unblocks a worker stuck sending to a client that does not read.
        std::lock_guard lock(mutex);
        for (const int fd : openFds) {
            shutdownSocket(fd, shutBoth);
        }
    }
    // No worker is added once the acceptor has stopped.
    for (std::thread& worker : workers) {
        // Joined without the lock, since a worker needs it to note its reply and to close its
        // connection.
        worker.join();
    }
    // Closed only now that no thread polls these descriptors any more; the TLS context likewise
    // outlives the workers' sessions.
    closeSocket(listenFd);
    closeStopSignal(stopPipe);
    if (tls != nullptr) {
        SSL_CTX_free(tls);
        std::remove(certificatePath.c_str());
    }
}

std::string HttpServer::url(std::string_view path) const
{
    return (tls != nullptr ? "https://" + std::string(httpsHost) + ":" : "http://127.0.0.1:") +
           std::to_string(listenPort) + std::string(path);
}

// Replaces an earlier reply for the same path. A reply already being sent is not affected, because
// findReply hands out a copy.
void HttpServer::route(std::string path, Reply reply)
{
    std::lock_guard lock(mutex);
    routes.insert_or_assign(std::move(path), std::move(reply));
}

void HttpServer::redirect(std::string from, std::string_view toPath)
{
    route(std::move(from), Reply::redirect(url(toPath)));
}

// Asking for "/a" finds "/a" and "/a?x=1"; asking for "/a?x=1" finds only that target. Takes the
// lock itself, so it must not be called with the lock held.
std::vector<HttpServer::Request> HttpServer::requests(std::string_view path) const
{
    std::lock_guard lock(mutex);
    std::vector<Request> matching;
    for (const Request& request : received) {
        if (request.target == path || pathOf(request.target) == path) {
            matching.push_back(request);
        }
    }
    return matching;
}

std::vector<HttpServer::Answer> HttpServer::answers() const
{
    std::lock_guard lock(mutex);
    return sent;
}

int HttpServer::requestCount(std::string_view path) const
{
    return static_cast<int>(requests(path).size());
}

void HttpServer::acceptLoop()
{
    acceptUntilStopped(listenFd, stopPipe[0], [this](int fd) {
        connections.fetch_add(1);
        std::lock_guard lock(mutex);
        // The socket is registered under the lock before its worker starts, so closeConnection
        // cannot try to erase it before it is there. A finished worker stays in the list until the
        // destructor joins it.
        openFds.insert(fd);
        workers.emplace_back([this, fd] { serve(fd); });
    });
}

// Owns the socket from here on; both ways out go through closeConnection, which also takes it off
// openFds.
void HttpServer::serve(int fd)
{
    ServerConnection peer{fd, nullptr};
    if (tls != nullptr) {
        // TLS writes to a peer that has gone raise SIGPIPE; blocked here, it stays pending on
        // this thread and the write fails instead.
        blockPipeSignal();
        peer.ssl = SSL_new(tls);
        if (peer.ssl == nullptr || SSL_set_fd(peer.ssl, fd) != 1 || SSL_accept(peer.ssl) != 1) {
            // A client that refuses the certificate ends here.
            SSL_free(peer.ssl);
            closeConnection(fd);
            return;
        }
    }
    serveRequests(peer);
    if (peer.ssl != nullptr) {
        // Sends the TLS closing alert, so it has to come before the socket's write side is shut.
        SSL_shutdown(peer.ssl);
        SSL_free(peer.ssl);
    }
    // Closing with the write side shut first lets the client read everything sent before.
    shutdownSocket(fd, shutWrite);
    closeConnection(fd);
}

void HttpServer::serveRequests(ServerConnection& peer)
{
    // Lives as long as the connection: bytes of a following request that arrived with this one
    // stay in it for the next round.
    std::string buffer;
    for (;;) {
        size_t headEnd;
        while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!receiveMore(peer, stopPipe[0], buffer)) {
                return;
            }
        }
        Request request;
        std::string version;
        if (!parseHead(std::string_view(buffer).substr(0, headEnd), request, version)) {
            sendAll(peer, stopPipe[0], badRequest);
            return;
        }
        // The 4 bytes are the line break of the last header and the blank line; what follows is
        // the body.
        buffer.erase(0, headEnd + 4);

        // A request body is read and ignored so that the next request on the connection starts
        // in the right place.
        size_t bodyLength = 0;
        if (const auto length = request.header("Content-Length")) {
            const char* end = length->data() + length->size();
            // The number must take up the whole value: for "12x" parsing stops at the 'x' and the
            // request is refused.
            if (std::from_chars(length->data(), end, bodyLength).ptr != end) {
                sendAll(peer, stopPipe[0], badRequest);
                return;
            }
        }
        while (buffer.size() < bodyLength) {
            if (!receiveMore(peer, stopPipe[0], buffer)) {
                return;
            }
        }
        buffer.erase(0, bodyLength);

        const auto connection = request.header("Connection");
        // HTTP/1.1 keeps the connection open unless told "close"; any other version closes it
        // unless told "keep-alive". The whole header value is compared, not items of a list.
        const bool keepAlive =
            version == "HTTP/1.1"
                ? !(connection && equalsIgnoringAsciiCase(*connection, "close"))
                : (connection && equalsIgnoringAsciiCase(*connection, "keep-alive"));
        std::optional<Reply> reply = findReply(request.target);
        {
            // Noted before the reply goes out, so a client that has its answer can rely on
            // requests() listing the request.
            std::lock_guard lock(mutex);
            received.push_back(request);
        }
        // Goes through sendReply like a scripted reply, so the 404 appears in answers() too.
        if (!reply) {
            reply = Reply::withStatus(404, "Not Found");
            reply->body = "not found";
        }
        if (!sendReply(peer, request, *reply, keepAlive) || !keepAlive) {
            return;
        }
    }
}

bool HttpServer::sendReply(ServerConnection& peer, const Request& request, const Reply& reply,
                           bool keepAlive)
{
    if (!reply.answerAfter.empty() && !waitForAnswers(reply.answerAfter)) {
        return false;
    }
    const Reply prepared = rangedReply(reply, request);
    {
        // Noted before the client can have any of it.
        std::lock_guard lock(mutex);
        // Records the status after the range was applied, so a served range shows as 206 and not
        // as the route's 200. The lock is released again before sending, which may take long.
        sent.push_back({request.target, prepared.status});
    }
    const bool result = sendPreparedReply(peer, request, prepared, keepAlive);
    {
        std::lock_guard lock(mutex);
        // Added whether or not the sending succeeded. A reply cut on purpose counts as answered;
        // otherwise those waiting for it would be held for the full 30 seconds.
        finished.push_back(request.target);
    }
    answered.notify_all();
    return result;
}

bool HttpServer::waitForAnswers(const std::vector<std::string>& paths)
{
    std::unique_lock lock(mutex);
    const auto allAnswered = [&] {
        for (const std::string& path : paths) {
            bool found = false;
            for (const std::string& target : finished) {
                // Matches as requests() does, by full target or by path. `finished` is never
                // emptied, so an answer given long before still counts.
                found = found || target == path || pathOf(target) == path;
            }
            if (!found) {
                return false;
            }
        }
        return true;
    };
    // When the time runs out the reply is sent all the same: the result depends only on whether
    // the server is stopping.
    answered.wait_for(lock, std::chrono::seconds(30), [&] { return stopping || allAnswered(); });
    return !stopping;
}

// True only when the whole reply went out and the connection may carry another request. The
// special modes exclude each other: the first one set wins, in the order cutMidBody, cutAfter,
// trickle, stall.
bool HttpServer::sendPreparedReply(ServerConnection& peer, const Request& request,
                                   const Reply& reply, bool keepAlive)
{
    if (reply.delay.count() > 0 && !pause(reply.delay)) {
        return false;
    }
    const bool close =
        !keepAlive || reply.cutMidBody || reply.cutAfter.has_value() || reply.untilClose;
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
    for (const auto& [name, value] : reply.headers) {
        head += name + ": " + value + "\r\n";
    }
    // Counts the whole body even if it will be cut or the request is a HEAD; the client notices a
    // cut because fewer bytes arrive than were declared. A Content-Length given by the route goes
    // out unchanged.
    if (!findHeader(reply.headers, "Content-Length") && !reply.untilClose) {
        head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    }
    if (close) {
        head += "Connection: close\r\n";
    }
    head += "\r\n";

    const std::string_view body = request.method == "HEAD" ? std::string_view() : reply.body;
    // Rounds down: of 5 bytes the first half is 2 and the rest 3.
    const std::string_view firstHalf = body.substr(0, body.size() / 2);
    if (reply.cutMidBody) {
        sendAll(peer, stopPipe[0], head + std::string(firstHalf));
        return false;
    }
    if (reply.cutAfter) {
        // substr() stops at the end of the body, so a cutAfter beyond it sends everything and
        // still closes; 0 sends the head alone.
        sendAll(peer, stopPipe[0], head + std::string(body.substr(0, *reply.cutAfter)));
        return false;
    }
    if (reply.tricklePieces > 0) {
        if (!sendAll(peer, stopPipe[0], head)) {
            return false;
        }
        const size_t pieces = static_cast<size_t>(reply.tricklePieces);
        // Rounded up so that no more than the asked number of pieces is needed: 10 bytes in 3
        // pieces go as 4, 4 and 2. A body shorter than the count goes byte by byte in fewer
        // pieces, and an empty one skips the loop.
        const size_t pieceSize = (body.size() + pieces - 1) / pieces;
        for (size_t offset = 0; offset < body.size(); offset += pieceSize) {
            if (!pause(reply.trickleInterval) ||
                !sendAll(peer, stopPipe[0], body.substr(offset, pieceSize))) {
                return false;
            }
        }
        return !close;
    }
    if (reply.stallAfterHalf.count() > 0) {
        if (!sendAll(peer, stopPipe[0], head + std::string(firstHalf))) {
            return false;
        }
        // For answerAfter, a reply that stalls is answered once its first half is out.
        {
            std::lock_guard lock(mutex);
            // sendReply adds the same target again at the end; the repeat does not matter, as
            // waitForAnswers only looks for its presence.
            finished.push_back(request.target);
        }
        answered.notify_all();
        if (!pause(reply.stallAfterHalf)) {
            return false;
        }
        return sendAll(peer, stopPipe[0], body.substr(firstHalf.size())) && !close;
    }
    return sendAll(peer, stopPipe[0], head + std::string(body)) && !close;
}

bool HttpServer::pause(std::chrono::milliseconds duration) const
{
    // A fixed deadline, so that a wait that is interrupted and begun again does not grow longer.
    // Less than a whole millisecond left counts as over.
    const auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return true;
        }
        PollEntry stop = {stopPipe[0], pollIn, 0};
        const int ready = pollSockets(&stop, 1, static_cast<int>(left.count()));
        // Only the stop signal is polled, so anything reported here means shutdown; a plain
        // timeout goes round once more and ends at the deadline check.
        if (ready > 0) {
            return false;
        }
        if (ready < 0 && !interrupted()) {
            return false;
        }
    }
}

std::optional<HttpServer::Reply> HttpServer::findReply(std::string_view target) const
{
    std::lock_guard lock(mutex);
    // The full target is tried first, so a route for "/a?x=1" takes precedence over one for "/a",
    // which answers every other query.
    auto found = routes.find(target);
    if (found == routes.end()) {
        found = routes.find(pathOf(target));
    }
    if (found == routes.end()) {
        return std::nullopt;
    }
    return found->second;
}

void HttpServer::closeConnection(int fd)
{
    // Closed under the lock so that the destructor never shuts down a number already reused.
    std::lock_guard lock(mutex);
    openFds.erase(fd);
    closeSocket(fd);
}

} // namespace vorn::test
