/*
 * Opens a client TLS connection over a socket in these steps: resolve the host, try each address
 * with a non-blocking connect bounded by `inactivity`, then make the socket blocking again with
 * receive and send timeouts. OpenSSL reaches the socket only through a custom BIO, which sends
 * with MSG_NOSIGNAL and records the errno of its last failure in SocketLink. State::failure reads
 * that errno to tell a timeout, a system error and a closed peer apart. connect must finish before
 * reads and writes. State lives behind a pointer so that the link address given to the BIO stays
 * fixed when TlsStream moves.
 */
#include "platform/tls.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "platform/handles.hpp"

namespace platform::tls {

namespace {

using SslContext = CHandle<SSL_CTX, SSL_CTX_free>;
using Ssl = CHandle<SSL, SSL_free>;
using AddressList = CHandle<addrinfo, freeaddrinfo>;

// The queued OpenSSL errors as one text ("error:0A000086:SSL routines::certificate verify failed"),
// or `fallback` when the queue is empty.
std::string drain_errors(std::string_view fallback)
{
    // Pops every queued error, so the queue is empty again afterwards. Several errors are joined
    // with "; ".
    std::string text;
    while (unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty())
            text += "; ";
        text += buffer;
    }
    return text.empty() ? std::string(fallback) : text;
}

std::string system_text(int error_number) { return std::strerror(error_number); }

// Owns one descriptor, with -1 meaning none, and closes it on destruction.
struct Socket {
    int fd = -1;
    Socket() = default;
    explicit Socket(int f)
        : fd(f)
    {
    }
    Socket(Socket&& other) noexcept
        : fd(std::exchange(other.fd, -1))
    {
    }
    Socket& operator=(Socket&& other) noexcept
    {
        // The swap hands this socket's former descriptor to `other`, which closes it when it is
        // destroyed.
        std::swap(fd, other.fd);
        return *this;
    }
    ~Socket()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

timeval as_timeval(std::chrono::milliseconds limit)
{
    // 1500 ms gives {1 s, 500000 µs}.
    return { static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000) };
}

// A connect that gives up after `limit`; the socket is blocking again afterwards, with
// receive and send timeouts of `limit`.
Expected<Socket> connect_one(addrinfo const& address, std::chrono::milliseconds limit)
{
    // Non-blocking so that connect returns at once with EINPROGRESS and poll can bound the wait.
    // SOCK_CLOEXEC keeps the descriptor out of child programs.
    Socket socket(::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol));
    if (socket.fd < 0)
        return std::unexpected(fmt::format("socket: {}", system_text(errno)));
    if (::connect(socket.fd, address.ai_addr, address.ai_addrlen) != 0) {
        if (errno != EINPROGRESS)
            return std::unexpected(fmt::format("connect: {}", system_text(errno)));
        // The socket becomes writable when the connect ends, whether it succeeded or not. SO_ERROR
        // tells which.
        pollfd waiting { socket.fd, POLLOUT, 0 };
        int ready;
        do
            ready = ::poll(&waiting, 1, static_cast<int>(limit.count()));
        while (ready < 0 && errno == EINTR);
        if (ready == 0)
            return std::unexpected(fmt::format("connect: no answer within {} ms", limit.count()));
        if (ready < 0)
            return std::unexpected(fmt::format("poll: {}", system_text(errno)));
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0)
            return std::unexpected(fmt::format("connect: {}", system_text(error)));
    }
    // Blocking again so that SSL calls wait. The timeouts then make recv and send fail with EAGAIN
    // or EWOULDBLOCK after `limit`, which State::failure reports as silence from the server.
    int flags = ::fcntl(socket.fd, F_GETFL);
    ::fcntl(socket.fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval wait = as_timeval(limit);
    ::setsockopt(socket.fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::setsockopt(socket.fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    // TCP_NODELAY sends small writes at once instead of holding them back to batch them.
    int on = 1;
    ::setsockopt(socket.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return socket;
}

Expected<Socket> connect_tcp(std::string const& host, std::uint16_t port, std::chrono::milliseconds limit)
{
    addrinfo hints {};
    // AF_UNSPEC asks for both IPv4 and IPv6 addresses.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    if (int code = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); code != 0)
        return std::unexpected(fmt::format("cannot resolve {}: {}", host, code == EAI_SYSTEM ? system_text(errno) : gai_strerror(code)));
    // Frees the address list on every return. A successful socket is moved out first, so it does
    // not depend on the list.
    AddressList addresses(found);
    std::string last = "no address";
    // Tries the addresses in resolver order, and the first connect that succeeds wins. Only the
    // last failure's text is reported, or "no address" when the list is empty.
    for (addrinfo const* address = found; address; address = address->ai_next) {
        auto socket = connect_one(*address, limit);
        if (socket)
            return std::move(*socket);
        last = socket.error();
    }
    return std::unexpected(fmt::format("{}:{}: {}", host, port, last));
}

bool is_ip_literal(std::string const& host)
{
    // A buffer sized for in6_addr also holds in_addr, so one buffer serves both parses.
    unsigned char buffer[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// A socket BIO that sends with MSG_NOSIGNAL: a peer that went away must give an error, not a
// SIGPIPE that ends the process. The socket's errno of the last failure stays readable.
struct SocketLink {
    int fd;
    int last_errno = 0;
};

// Follows the write_ex contract: 1 with *written set, or 0 on failure. Sends interrupted by a
// signal are retried.
int link_write(BIO* bio, char const* data, std::size_t size, std::size_t* written)
{
    auto* link = static_cast<SocketLink*>(BIO_get_data(bio));
    ssize_t sent;
    do
        sent = ::send(link->fd, data, size, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        // The errno is kept so that State::failure can read it after SSL_get_error.
        link->last_errno = errno;
        return 0;
    }
    *written = static_cast<std::size_t>(sent);
    return 1;
}

int link_read(BIO* bio, char* data, std::size_t size, std::size_t* read)
{
    auto* link = static_cast<SocketLink*>(BIO_get_data(bio));
    ssize_t got;
    do
        got = ::recv(link->fd, data, size, 0);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        link->last_errno = errno;
        return 0;
    }
    // Zero bytes means the peer closed. The EOF flag lets BIO_CTRL_EOF report it, and the return
    // value of 0 tells OpenSSL that nothing was read.
    if (got == 0)
        BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
    *read = static_cast<std::size_t>(got);
    return got > 0 ? 1 : 0;
}

// Nothing is buffered here, so a flush always succeeds. Other commands get 0, meaning not
// supported.
long link_control(BIO* bio, int command, long, void*)
{
    if (command == BIO_CTRL_FLUSH)
        return 1;
    if (command == BIO_CTRL_EOF)
        return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0;
    return 0;
}

int link_create(BIO* bio)
{
    // Needs no allocation of its own. connect attaches the SocketLink with BIO_set_data.
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD const* link_method()
{
    // Built once and never changed afterwards.
    static BIO_METHOD* const method = [] {
        // Takes a fresh type index. BIO_TYPE_SOURCE_SINK marks this BIO as the end of a chain. A
        // null method makes connect fail at the Connector stage.
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vestriel socket");
        if (m) {
            BIO_meth_set_write_ex(m, link_write);
            BIO_meth_set_read_ex(m, link_read);
            BIO_meth_set_ctrl(m, link_control);
            BIO_meth_set_create(m, link_create);
        }
        return m;
    }();
    return method;
}

}

struct TlsStream::State {
    Socket socket;
    SocketLink link;
    SslContext context;
    // Members are destroyed in reverse order: the SSL (and the BIO it owns) goes first, then the
    // context, and the socket is closed last.
    Ssl ssl;
    std::chrono::milliseconds inactivity;

    // The reason an SSL call failed, from its error code, the error queue and the socket.
    std::string failure(int result, char const* call)
    {
        // With SSL_ERROR_SYSCALL or ZERO_RETURN the cause lies in the socket, not in the error
        // queue, so the queue is cleared and last_errno decides the text. A zero errno means the
        // peer closed.
        int code = SSL_get_error(ssl.get(), result);
        if (code == SSL_ERROR_SYSCALL || code == SSL_ERROR_ZERO_RETURN) {
            ERR_clear_error();
            if (link.last_errno == EAGAIN || link.last_errno == EWOULDBLOCK)
                return fmt::format("{}: no data from the server for {} ms", call, inactivity.count());
            if (link.last_errno != 0)
                return fmt::format("{}: {}", call, system_text(link.last_errno));
            return fmt::format("{}: connection closed by the server", call);
        }
        // Protocol and verification errors are described by the error queue.
        return fmt::format("{}: {}", call, drain_errors("unknown TLS error"));
    }
};

TlsStream::TlsStream(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

TlsStream::TlsStream(TlsStream&&) noexcept = default;
TlsStream& TlsStream::operator=(TlsStream&&) noexcept = default;
TlsStream::~TlsStream() = default;

std::expected<TlsStream, ConnectFailure> TlsStream::connect(std::string const& host, std::uint16_t port,
    std::chrono::milliseconds inactivity)
{
    using Stage = ConnectFailure::Stage;
    auto state = std::make_unique<State>();
    state->inactivity = inactivity;
    auto socket = connect_tcp(host, port, inactivity);
    if (!socket)
        return std::unexpected(ConnectFailure { Stage::Tcp, socket.error() });
    state->socket = std::move(*socket);
    // Copies the descriptor for the BIO. `socket` still owns it and closes it.
    state->link.fd = state->socket.fd;

    // Clears the queue so that drain_errors reports only errors from this connect.
    ERR_clear_error();
    state->context.reset(SSL_CTX_new(TLS_client_method()));
    if (!state->context)
        return std::unexpected(ConnectFailure { Stage::Connector, fmt::format("SSL_CTX_new: {}", drain_errors("failed")) });
    SSL_CTX* context = state->context.get();
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // With SSL_VERIFY_PEER, the handshake fails when the chain does not verify against the trust
    // store.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // Servers commonly close without a close notify after LOGOUT; the IMAP framing itself
    // tells a cut-off answer from a complete one.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    if (SSL_CTX_set_default_verify_paths(context) != 1)
        return std::unexpected(ConnectFailure { Stage::Connector,
            fmt::format("SSL_CTX_set_default_verify_paths: {}", drain_errors("failed")) });

    state->ssl.reset(SSL_new(context));
    BIO* bio = link_method() ? BIO_new(link_method()) : nullptr;
    // On failure the BIO is not yet owned by any SSL, so it is freed here.
    if (!state->ssl || !bio) {
        BIO_free(bio);
        return std::unexpected(ConnectFailure { Stage::Connector, fmt::format("SSL_new: {}", drain_errors("failed")) });
    }
    BIO_set_data(bio, &state->link);
    SSL* ssl = state->ssl.get();
    // The same BIO serves both directions. The SSL now owns it and frees it when it is freed.
    SSL_set_bio(ssl, bio, bio);

    // A named host gets SNI and a check of the certificate's names. An IP literal is checked
    // against the certificate's IP addresses and sends no SNI.
    bool named = !is_ip_literal(host);
    bool checks_set = named ? SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1
                            : X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
    if (!checks_set)
        return std::unexpected(ConnectFailure { Stage::Connector,
            fmt::format("setting the name to verify ({}): {}", host, drain_errors("failed")) });

    int result = SSL_connect(ssl);
    if (result != 1) {
        // A failed certificate check gets its own text from the verify result, in place of the
        // generic queue errors, which are cleared.
        long verdict = SSL_get_verify_result(ssl);
        if (verdict != X509_V_OK) {
            ERR_clear_error();
            return std::unexpected(ConnectFailure { Stage::Handshake,
                fmt::format("certificate verification failed: {}", X509_verify_cert_error_string(verdict)) });
        }
        return std::unexpected(ConnectFailure { Stage::Handshake, state->failure(result, "SSL_connect") });
    }
    return TlsStream(std::move(state));
}

Expected<std::size_t> TlsStream::read_some(char* buffer, std::size_t size)
{
    std::size_t got = 0;
    // Reset so that an errno left by an earlier call is not reported for this one.
    m_state->link.last_errno = 0;
    int result = SSL_read_ex(m_state->ssl.get(), buffer, size, &got);
    if (result == 1)
        return got;
    int code = SSL_get_error(m_state->ssl.get(), result);
    // A clean close, or an end of stream with no socket error, is reported as 0 bytes read rather
    // than as a failure.
    if (code == SSL_ERROR_ZERO_RETURN || (code == SSL_ERROR_SYSCALL && m_state->link.last_errno == 0)) {
        ERR_clear_error();
        return 0;
    }
    return std::unexpected(m_state->failure(result, "read"));
}

Expected<void> TlsStream::write_all(std::string_view bytes)
{
    // Loops until every byte has been accepted, dropping what was written each time. Any failure
    // returns its text, and how much was already sent is not reported.
    while (!bytes.empty()) {
        std::size_t written = 0;
        m_state->link.last_errno = 0;
        int result = SSL_write_ex(m_state->ssl.get(), bytes.data(), bytes.size(), &written);
        if (result != 1)
            return std::unexpected(m_state->failure(result, "write"));
        bytes.remove_prefix(written);
    }
    return {};
}

}
