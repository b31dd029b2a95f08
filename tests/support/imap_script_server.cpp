/*
 * Serves scripted TLS connections on loopback for tests. The constructor binds a free port and
 * starts one thread. That thread accepts connections one at a time, completes the handshake with
 * the test certificate and runs the script on a TlsPeer. Each line a peer reads is appended under
 * the shared mutex, so lines() can copy them from the test thread. PlainGreetingServer uses the
 * same listener and accept loop, but it writes a clear greeting and drains input until the client
 * closes.
 */
#include "support/imap_script_server.hpp"

#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace testing_support {

namespace {

int listen_on_loopback(std::uint16_t& port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address has port 0, so the kernel picks a free port; getsockname then reads the chosen
    // port back into `port`.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    port = ntohs(address.sin_port);
    return fd;
}

// The next connection, or -1 once `stopping` is set.
int accept_one(int listener, std::atomic<bool> const& stopping)
{
    // Polling with a 50 ms timeout, rather than blocking in accept, lets the destructor's stop
    // flag be seen within that interval.
    while (!stopping) {
        pollfd waiting { listener, POLLIN, 0 };
        if (::poll(&waiting, 1, 50) > 0) {
            int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                // A 10-second receive timeout makes a read on a silent client fail instead of
                // blocking forever, which would hold the server thread and the destructor's join.
                timeval limit { 10, 0 };
                ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                return fd;
            }
        }
    }
    return -1;
}

class TlsPeer final : public ImapPeer {
public:
    TlsPeer(SSL* ssl, std::vector<std::string>& lines, std::mutex& mutex)
        : m_ssl(ssl)
        , m_lines(lines)
        , m_mutex(mutex)
    {
    }

    std::optional<std::string> read_line() override
    {
        while (true) {
            // Bytes after the first CRLF stay buffered, so several lines arriving in one TLS
            // record are returned one per call.
            auto end = m_buffer.find("\r\n");
            if (end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 2);
                std::lock_guard lock(m_mutex);
                m_lines.push_back(line);
                return line;
            }
            char chunk[4096];
            // A result of 0 or less (close, error or the receive timeout) ends reading with none;
            // a partial line left in the buffer is dropped.
            int got = SSL_read(m_ssl, chunk, sizeof chunk);
            if (got <= 0)
                return std::nullopt;
            m_buffer.append(chunk, static_cast<std::size_t>(got));
        }
    }

    void send(std::string_view bytes) override
    {
        // Empty input is skipped, so no zero-byte SSL_write is made.
        if (!bytes.empty())
            SSL_write(m_ssl, bytes.data(), static_cast<int>(bytes.size()));
    }

    bool write(std::string_view bytes) override
    {
        // Empty input counts as success; otherwise a positive SSL_write result is true and zero or
        // negative, as when the client has gone, is false.
        return bytes.empty() || SSL_write(m_ssl, bytes.data(), static_cast<int>(bytes.size())) > 0;
    }

private:
    SSL* m_ssl;
    std::string m_buffer;
    std::vector<std::string>& m_lines;
    std::mutex& m_mutex;
};

}

// Takes the text before the first space; a line with no space is returned whole, since find gives
// npos and substr takes everything.
std::string tag_of(std::string_view line) { return std::string(line.substr(0, line.find(' '))); }

ImapScriptServer::ImapScriptServer(TestCertificate const& certificate, Script script)
    : m_certificate(certificate)
    , m_script(std::move(script))
{
    // The server side writes through plain socket calls; a client that has gone must not end the test process.
    ::signal(SIGPIPE, SIG_IGN);
    m_listener = listen_on_loopback(m_port);
    m_thread = std::thread([this] { serve(); });
}

ImapScriptServer::~ImapScriptServer()
{
    // The flag is set before join because serve only leaves its loop once accept_one sees it. That
    // can take up to 50 ms, plus any script still running.
    m_stopping = true;
    m_thread.join();
    ::close(m_listener);
}

std::vector<std::string> ImapScriptServer::lines()
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

void ImapScriptServer::serve()
{
    // One context, with its certificate and key, is loaded on the server thread and shared by
    // every connection.
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(context, m_certificate.certificate.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(context, m_certificate.key.c_str(), SSL_FILETYPE_PEM);
    while (true) {
        int fd = accept_one(m_listener, m_stopping);
        if (fd < 0)
            break;
        SSL* ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        // If the handshake fails, the script is skipped, so a client that gives up during TLS
        // records no lines.
        if (SSL_accept(ssl) == 1) {
            TlsPeer peer(ssl, m_lines, m_mutex);
            m_script(peer);
            SSL_shutdown(ssl);
        }
        // Clears this thread's OpenSSL error queue, so errors from one connection do not show up
        // while serving the next.
        ERR_clear_error();
        SSL_free(ssl);
        ::close(fd);
    }
    SSL_CTX_free(context);
}

PlainGreetingServer::PlainGreetingServer()
{
    m_listener = listen_on_loopback(m_port);
    m_thread = std::thread([this] {
        while (true) {
            int fd = accept_one(m_listener, m_stopping);
            if (fd < 0)
                break;
            // The capabilities advertise STARTTLS and LOGINDISABLED: a server that refuses plain
            // login until TLS is started.
            constexpr std::string_view kGreeting = "* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] ready\r\n";
            ::send(fd, kGreeting.data(), kGreeting.size(), MSG_NOSIGNAL);
            char ignored[1024];
            // Discards whatever the client sends until it closes or the 10-second receive timeout
            // set in accept_one expires.
            while (::recv(fd, ignored, sizeof ignored, 0) > 0) {
            }
            ::close(fd);
        }
    });
}

PlainGreetingServer::~PlainGreetingServer()
{
    m_stopping = true;
    m_thread.join();
    ::close(m_listener);
}

}
