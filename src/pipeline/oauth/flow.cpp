#include "pipeline/oauth/flow.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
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
    Socket(Socket&& other) noexcept
        : m_fd(other.release())
    {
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

// The run's listening sockets, 127.0.0.1 first, all on one port.
struct Listeners {
    std::vector<std::unique_ptr<Socket>> sockets;
    std::uint16_t port = 0;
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

std::string empty_response(std::string_view status)
{
    return fmt::format("HTTP/1.1 {}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", status);
}

// One attempt; the reply is a courtesy and its fate changes nothing.
void answer_and_close(Peer& peer, std::string_view reply)
{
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
            answer_and_close(peer, empty_response("431 Request Header Fields Too Large"));
            return false;
        }
        return true;
    }
}

// Binds 127.0.0.1 on a port the system picks and [::1] on that same port: the redirect names
// "localhost", which a browser may try as either address, and a process holding the other
// one would receive the browser's code. When [::1] has that port already, another pair is
// tried. A machine without IPv6 loopback has no [::1] for anyone, and 127.0.0.1 serves alone.
app::Result<Listeners> bind_loopback()
{
    constexpr int kAttempts = 16;
    int last_failure = EADDRINUSE;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        Listeners listeners;
        Socket v4(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (v4.fd() < 0)
            return app::make_error(ErrorKind::OAuth, "Failed to bind callback server: {}", system_error(errno));
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(v4.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(v4.fd(), static_cast<int>(kMaxConnections)) != 0)
            return app::make_error(ErrorKind::OAuth, "Failed to bind callback server: {}", system_error(errno));
        socklen_t length = sizeof address;
        if (::getsockname(v4.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return app::make_error(ErrorKind::OAuth, "Failed to get port: {}", system_error(errno));
        listeners.port = ntohs(address.sin_port);

        Socket v6(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (v6.fd() < 0 && (errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT)) {
            listeners.sockets.push_back(std::make_unique<Socket>(v4.release()));
            return listeners;
        }
        if (v6.fd() < 0)
            return app::make_error(ErrorKind::OAuth, "Failed to bind callback server: {}", system_error(errno));
        int only_v6 = 1;
        (void)::setsockopt(v6.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &only_v6, sizeof only_v6);
        sockaddr_in6 address6 {};
        address6.sin6_family = AF_INET6;
        address6.sin6_addr = in6addr_loopback;
        address6.sin6_port = htons(listeners.port);
        if (::bind(v6.fd(), reinterpret_cast<sockaddr*>(&address6), sizeof address6) != 0) {
            last_failure = errno;
            if (last_failure == EADDRINUSE)
                continue;
            if (last_failure != EADDRNOTAVAIL)
                return app::make_error(ErrorKind::OAuth, "Failed to bind callback server: {}", system_error(last_failure));
            listeners.sockets.push_back(std::make_unique<Socket>(v4.release()));
            return listeners;
        }
        if (::listen(v6.fd(), static_cast<int>(kMaxConnections)) != 0)
            return app::make_error(ErrorKind::OAuth, "Failed to bind callback server: {}", system_error(errno));
        listeners.sockets.push_back(std::make_unique<Socket>(v4.release()));
        listeners.sockets.push_back(std::make_unique<Socket>(v6.release()));
        return listeners;
    }
    return app::make_error(ErrorKind::OAuth, "Failed to bind callback server: {}", system_error(last_failure));
}

// What the wait ends with: the request that carries this run's state, its values read.
struct Callback {
    CallbackValues values;
    Socket connection;
};

// Serves the browser's connections until a request to the redirect path carries this run's
// state. A browser may open idle connections ahead of time, send a request in several pieces
// and ask for a favicon first: idle connections time out alone, other paths get 404. Any
// local process can reach the listener, so a request to the redirect path without the state
// (forged, stale, or an error nobody can vouch for) gets the failure page and the wait goes
// on; when time runs out, the last such request's failure is the one reported.
app::Result<Callback> await_callback(Listeners& listeners, std::string_view state, FlowLimits const& limits)
{
    auto const deadline = Clock::now() + limits.callback;
    std::vector<std::unique_ptr<Peer>> peers;
    std::optional<app::AppError> refused; // the last request without the state
    while (true) {
        auto now = Clock::now();
        if (now >= deadline) {
            if (refused)
                return std::unexpected(std::move(*refused));
            return app::make_error(ErrorKind::OAuth, "OAuth callback timed out (5 minutes)");
        }
        std::erase_if(peers, [&](auto const& peer) { return peer->socket.fd() < 0 || peer->deadline <= now; });

        std::vector<pollfd> entries;
        bool listening = peers.size() < kMaxConnections;
        std::size_t const first_peer = listening ? listeners.sockets.size() : 0;
        if (listening) {
            for (auto const& listener : listeners.sockets)
                entries.push_back({ listener->fd(), POLLIN, 0 });
        }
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
            case Target::Redirect: {
                auto values = parse_callback_request(peer.bytes);
                if (values && carries_state(*values, state)) {
                    listeners.sockets.clear(); // nothing more is served
                    return Callback { std::move(*values), Socket(peer.socket.release()) };
                }
                refused = values ? check_callback(*values, state).error() : std::move(values).error();
                answer_and_close(peer, callback_response(CallbackPage::Failure));
                break;
            }
            case Target::Other: answer_and_close(peer, empty_response("404 Not Found")); break;
            case Target::None: answer_and_close(peer, empty_response("400 Bad Request")); break;
            }
        }

        for (std::size_t l = 0; listening && l < listeners.sockets.size(); ++l) {
            if (entries[l].revents == 0)
                continue;
            int accepted = ::accept4(listeners.sockets[l]->fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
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

    auto listeners = TRY(bind_loopback());
    std::string redirect = redirect_uri(listeners.port);

    if (!is_absolute_http_url(endpoints.authorization))
        return app::make_error(ErrorKind::OAuth, "Failed to build auth URL: not an absolute http(s) URL: {}", endpoints.authorization);
    std::string url = build_authorization_url(config, endpoints.authorization, redirect, state, pkce.challenge);

    if (auto opened = platform::browser::open_url(url, limits.launcher); !opened)
        return app::make_error(ErrorKind::OAuth, "Failed to open browser: {}", opened.error());

    auto callback = TRY(await_callback(listeners, state, limits));

    // Checked before the browser hears anything, so a failed callback never sees the
    // success page.
    auto checked = check_callback(callback.values, state);
    std::string reply = callback_response(checked ? CallbackPage::Success : CallbackPage::Failure);
    // One attempt; the browser's page is a courtesy and its fate changes nothing.
    (void)::send(callback.connection.fd(), reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (!checked)
        return std::unexpected(std::move(checked).error());

    return exchange_code(config, endpoints.token, *callback.values.code, redirect, pkce.verifier);
}

}
