#include "pipeline/oauth/flow.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "pipeline/oauth/pkce.hpp"
#include "pipeline/oauth/callback.hpp"
#include "platform/browser.hpp"
#include "platform/text.hpp"

namespace pipeline::oauth {

using app::ErrorKind;

namespace {

// A request head is a few hundred bytes; cookies that browsers keep for "localhost" can add
// some kilobytes. A head longer than this is refused.
constexpr std::size_t kMaxRequestHead = 64 * 1024;
// Connections served at once (a browser's preconnects, its favicon, the redirect).
constexpr std::size_t kMaxConnections = 16;

class Socket {
public:
    explicit Socket(int fd)
        : m_fd(fd)
    {
    }
    ~Socket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Socket(Socket const&) = delete;
    Socket& operator=(Socket const&) = delete;

    int fd() const { return m_fd; }
    int release()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

std::string system_error(int error_number)
{
    return std::strerror(error_number);
}

using Clock = std::chrono::steady_clock;

// One accepted connection, read until the end of its request head.
struct Peer {
    explicit Peer(int fd, Clock::time_point until)
        : socket(fd)
        , deadline(until)
    {
    }
    Socket socket;
    std::string bytes;
    Clock::time_point deadline;
    bool ended = false; // the browser closed its side
};

bool head_complete(std::string_view bytes)
{
    return bytes.find("\r\n\r\n") != std::string_view::npos || bytes.find("\n\n") != std::string_view::npos;
}

enum class Target {
    Redirect, // the redirect URI's path: the callback itself
    Other,    // any other path, such as "/favicon.ico"
    None,     // no request line to speak of
};

// The redirect URI has no path, so the browser asks for "/" (with the query).
Target target_of(std::string_view bytes)
{
    std::string text = decode_utf8_lossy(bytes.substr(0, bytes.find('\n')));
    auto tokens = platform::text::split_words(text);
    if (tokens.size() < 2)
        return Target::None;
    std::string_view target = tokens[1];
    return target.substr(0, target.find('?')) == "/" ? Target::Redirect : Target::Other;
}

void answer_and_close(Peer& peer, std::string_view status)
{
    std::string reply = fmt::format("HTTP/1.1 {}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", status);
    (void)::send(peer.socket.fd(), reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    peer.socket.reset();
}

// Reads what has arrived; false when the peer is done with (closed, failed or refused).
bool read_more(Peer& peer)
{
    char buffer[4096];
    while (true) {
        ssize_t count = ::recv(peer.socket.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK;
        if (count == 0) {
            peer.ended = true;
            return !peer.bytes.empty();
        }
        peer.bytes.append(buffer, static_cast<std::size_t>(count));
        if (peer.bytes.size() > kMaxRequestHead) {
            answer_and_close(peer, "431 Request Header Fields Too Large");
            return false;
        }
        return true;
    }
}

// Serves the browser's connections until the first request to the redirect path, whose bytes
// are returned and whose connection is handed to `connection`. A browser may open idle
// connections ahead of time, send a request in several pieces and ask for a favicon first:
// idle connections time out alone, other paths get 404, and the wait goes on.
app::Result<std::string> read_callback(Socket& listener, FlowLimits const& limits, Socket& connection)
{
    auto const deadline = Clock::now() + limits.callback;
    std::vector<std::unique_ptr<Peer>> peers;
    while (true) {
        auto now = Clock::now();
        if (now >= deadline)
            return app::make_error(ErrorKind::OAuth, "OAuth callback timed out (5 minutes)");
        std::erase_if(peers, [&](auto const& peer) { return peer->socket.fd() < 0 || peer->deadline <= now; });

        std::vector<pollfd> entries;
        bool listening = peers.size() < kMaxConnections;
        if (listening)
            entries.push_back({ listener.fd(), POLLIN, 0 });
        auto wake = deadline;
        for (auto const& peer : peers) {
            entries.push_back({ peer->socket.fd(), POLLIN, 0 });
            wake = std::min(wake, peer->deadline);
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now) + std::chrono::milliseconds(1);
        int ready = ::poll(entries.data(), entries.size(), static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return app::make_error(ErrorKind::OAuth, "Failed to accept callback: {}", system_error(errno));
        if (ready == 0)
            continue;

        std::size_t first_peer = listening ? 1 : 0;
        for (std::size_t i = 0; i < peers.size(); ++i) {
            if (entries[first_peer + i].revents == 0)
                continue;
            Peer& peer = *peers[i];
            if (!read_more(peer)) {
                peer.socket.reset();
                continue;
            }
            if (!peer.ended && !head_complete(peer.bytes))
                continue;
            switch (target_of(peer.bytes)) {
            case Target::Redirect:
                connection.reset(peer.socket.release());
                listener.reset(); // nothing more is served
                return std::move(peer.bytes);
            case Target::Other: answer_and_close(peer, "404 Not Found"); break;
            case Target::None: answer_and_close(peer, "400 Bad Request"); break;
            }
        }

        if (listening && entries[0].revents != 0) {
            int accepted = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (accepted >= 0)
                peers.push_back(std::make_unique<Peer>(accepted, Clock::now() + limits.request));
            else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED)
                return app::make_error(ErrorKind::OAuth, "Failed to accept callback: {}", system_error(errno));
        }
    }
}

bool is_absolute_http_url(std::string_view url)
{
    for (std::string_view scheme : { "https://", "http://" }) {
        if (url.starts_with(scheme)) {
            std::string_view rest = url.substr(scheme.size());
            return !rest.empty() && rest.front() != '/';
        }
    }
    return false;
}

}

app::Result<OAuthTokens> start_oauth_flow(OAuthConfig const& config, ProviderEndpoints const& endpoints, FlowLimits const& limits)
{
    Pkce pkce = generate_pkce();
    std::string state = generate_state();

    Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.fd() < 0)
        return app::make_error(ErrorKind::OAuth, "Failed to bind callback server: {}", system_error(errno));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener.fd(), static_cast<int>(kMaxConnections)) != 0)
        return app::make_error(ErrorKind::OAuth, "Failed to bind callback server: {}", system_error(errno));
    socklen_t length = sizeof address;
    if (::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return app::make_error(ErrorKind::OAuth, "Failed to get port: {}", system_error(errno));
    std::string redirect = redirect_uri(ntohs(address.sin_port));

    if (!is_absolute_http_url(endpoints.authorization))
        return app::make_error(ErrorKind::OAuth, "Failed to build auth URL: not an absolute http(s) URL: {}", endpoints.authorization);
    std::string url = build_authorization_url(config, endpoints.authorization, redirect, state, pkce.challenge);

    if (auto opened = platform::browser::open_url(url, limits.launcher); !opened)
        return app::make_error(ErrorKind::OAuth, "Failed to open browser: {}", opened.error());

    Socket connection(-1);
    auto request = TRY(read_callback(listener, limits, connection));
    auto values = TRY(parse_callback_request(request));

    // Checked before the browser hears anything, so a forged or failed callback never sees
    // the success page.
    auto checked = check_callback(values, state);
    std::string reply = callback_response(checked ? CallbackPage::Success : CallbackPage::Failure);
    // One attempt; the browser's page is a courtesy and its fate changes nothing.
    (void)::send(connection.fd(), reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (!checked)
        return std::unexpected(std::move(checked).error());

    return exchange_code(config, endpoints.token, *values.code, redirect, pkce.verifier);
}

}
