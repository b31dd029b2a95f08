#include "pipeline/oauth/flow.hpp"

#include <array>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "pipeline/oauth/pkce.hpp"
#include "pipeline/oauth/callback.hpp"
#include "platform/browser.hpp"

namespace pipeline::oauth {

using app::ErrorKind;

namespace {

constexpr std::size_t kRequestBufferSize = 4096;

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

enum class Wait {
    Ready,
    TimedOut,
    Failed,
};

// Waits for `fd` to become readable; on Failed, errno holds the reason.
Wait wait_readable(int fd, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() < 0)
            left = std::chrono::milliseconds(0);
        pollfd entry { fd, POLLIN, 0 };
        int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0)
            return Wait::Ready;
        if (ready == 0)
            return Wait::TimedOut;
        if (errno != EINTR)
            return Wait::Failed;
    }
}

app::Result<std::string> read_callback(Socket& listener, FlowLimits const& limits, Socket& connection)
{
    switch (wait_readable(listener.fd(), limits.callback)) {
    case Wait::TimedOut: return app::make_error(ErrorKind::OAuth, "OAuth callback timed out (5 minutes)");
    case Wait::Failed: return app::make_error(ErrorKind::OAuth, "Failed to accept callback: {}", system_error(errno));
    case Wait::Ready: break;
    }
    int accepted = -1;
    do
        accepted = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    while (accepted < 0 && errno == EINTR);
    if (accepted < 0)
        return app::make_error(ErrorKind::OAuth, "Failed to accept callback: {}", system_error(errno));
    connection.reset(accepted);
    // Exactly one connection: whatever else knocks is refused from here on.
    listener.reset();

    switch (wait_readable(connection.fd(), limits.request)) {
    case Wait::TimedOut:
        return app::make_error(ErrorKind::OAuth, "Stream not readable: no data within {} ms of connecting", limits.request.count());
    case Wait::Failed: return app::make_error(ErrorKind::OAuth, "Stream not readable: {}", system_error(errno));
    case Wait::Ready: break;
    }
    std::array<char, kRequestBufferSize> buffer {};
    ssize_t count = -1;
    do
        count = ::recv(connection.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    while (count < 0 && errno == EINTR);
    if (count < 0)
        return app::make_error(ErrorKind::OAuth, "Failed to read callback: {}", system_error(errno));
    return std::string(buffer.data(), static_cast<std::size_t>(count));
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
    if (::bind(listener.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener.fd(), 4) != 0)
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
