/*
 * Drives start_oauth_flow end to end over local sockets. The fixture points the provider endpoints
 * at a loopback HTTP server that records token requests and answers with m_token_reply. It also
 * installs a FakeBrowser in the process, which captures the authorization URL the flow opens and,
 * depending on its mode, sends a scripted redirect or stays silent. Tests that play the browser
 * themselves run the flow on another thread with std::async, poll the captured URL for the
 * redirect port and state, then connect with BrowserConnection. The checks cover the URL and PKCE
 * pair, the token request, each connection's page, which callbacks reach the token endpoint,
 * launcher failures, time limits and exclusive use of the redirect port.
 */
#include <future>
#include <memory>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pipeline/oauth/callback.hpp"
#include "pipeline/oauth/flow.hpp"
#include "platform/base64.hpp"
#include "platform/sha256.hpp"
#include "support/fake_browser.hpp"
#include "support/loopback_server.hpp"
#include "support/matchers.hpp"

using namespace pipeline::oauth;
using testing_support::FakeBrowser;
using testing_support::form_value;
using testing_support::HttpConnection;
using testing_support::HttpRequest;
using testing_support::IsErrorText;
using testing_support::LoopbackHttpServer;
using testing_support::query_value;
using testing_support::redirect_port;

namespace {

// Each TEST_F gets a fresh fixture, so token requests and the token reply are per test.
class OAuthFlowTest : public testing::Test {
protected:
    OAuthFlowTest()
        : m_token_server([this](HttpRequest const&, HttpConnection& connection) { connection.respond(200, m_token_reply); })
    {
        m_browser.install_in_this_process();
    }

    // Builds the provider's endpoints on the token server's base URL, so authorization URLs and
    // token requests stay on this machine.
    ProviderEndpoints endpoints(OAuthProvider provider) const { return provider_endpoints(provider, m_token_server.base_url()); }

    app::Result<OAuthTokens> run(OAuthConfig const& config, FlowLimits const& limits = {})
    {
        return start_oauth_flow(config, endpoints(config.provider), limits);
    }

    // All token requests received so far in this test; loops over cases compare the count before
    // and after each run.
    std::vector<HttpRequest> token_requests() { return m_token_server.requests(); }

    OAuthConfig const m_gmail { "client-id", "client-secret", OAuthProvider::Gmail };
    // No client secret, which the Outlook test expects to be left out of the token request.
    OAuthConfig const m_outlook { "outlook-guid", std::nullopt, OAuthProvider::Outlook };
    std::string m_token_reply = R"({"access_token":"acc","refresh_token":"ref","expires_in":3600})";
    FakeBrowser m_browser;
    // Declared last, so it is destroyed first, before the m_token_reply its handler reads.
    LoopbackHttpServer m_token_server;
};

std::string const kSuccess = callback_response(CallbackPage::Success);
std::string const kFailure = callback_response(CallbackPage::Failure);
// Answers to requests that are not the redirect (404) or cannot be parsed (400), as the
// CallbackRequests cases pair them.
std::string const kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
std::string const kBadRequest = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// A client connection to the flow's listener, as a browser opens it, to 127.0.0.1 or [::1].
class BrowserConnection {
public:
    // A failed connect is recorded in m_connected instead of stopping here, so callers assert on
    // connected().
    explicit BrowserConnection(int port, int family = AF_INET)
        : m_fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        if (family == AF_INET6) {
            sockaddr_in6 address {};
            address.sin6_family = AF_INET6;
            address.sin6_port = htons(static_cast<std::uint16_t>(port));
            address.sin6_addr = in6addr_loopback;
            m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        } else {
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        }
        // A 5 s receive limit keeps reply() from blocking when the listener never closes.
        timeval limit { 5, 0 };
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~BrowserConnection() { ::close(m_fd); }
    BrowserConnection(BrowserConnection const&) = delete;
    BrowserConnection& operator=(BrowserConnection const&) = delete;

    bool connected() const { return m_connected; }
    // MSG_NOSIGNAL keeps a write to a closed socket from raising SIGPIPE; the result is ignored,
    // since the reply checks show what arrived.
    void send(std::string_view bytes) { (void)::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Everything the listener answered, up to its close (at most 5 s).
    std::string reply()
    {
        std::string out;
        char buffer[4096];
        ssize_t count = 0;
        // Stops at an orderly close (0) or at an error or the receive limit (-1); a connection
        // closed unanswered yields an empty string.
        while ((count = ::recv(m_fd, buffer, sizeof buffer, 0)) > 0)
            out.append(buffer, static_cast<std::size_t>(count));
        return out;
    }

private:
    int m_fd;
    bool m_connected = false;
};

// This machine can bind [::1] at all.
bool has_ipv6_loopback()
{
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in6 address {};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    // No port is set, so any free one is taken; only whether [::1] can be bound matters.
    bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// What another process gets when it binds `port` on loopback (or the wildcard address) with
// every reuse option set: 0 when it has the port, else the errno.
int bind_error(int family, bool wildcard, int port)
{
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Every reuse option is set so the bind succeeds whenever the port can be shared; EADDRINUSE
    // then means the flow holds it exclusively.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    int result = 0;
    if (family == AF_INET6) {
        // For the wildcard, IPV6_V6ONLY is cleared so [::] also covers IPv4; for [::1] it is set.
        int v6_only = wildcard ? 0 : 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6_only, sizeof v6_only);
        sockaddr_in6 address {};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(static_cast<std::uint16_t>(port));
        address.sin6_addr = wildcard ? in6addr_any : in6addr_loopback;
        result = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(wildcard ? INADDR_ANY : INADDR_LOOPBACK);
        result = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // Both bind and listen must succeed for the port to count as obtained; otherwise the first
    // failure's errno is returned.
    if (result == 0)
        result = ::listen(fd, 1);
    // errno is read before close, which could change it.
    int error = result == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

std::string with_state(std::string text, std::string_view state)
{
    // Replaces every @STATE@ marker (7 characters) with the run's state, searching again from the
    // start after each replacement.
    for (std::size_t at; (at = text.find("@STATE@")) != std::string::npos;)
        text.replace(at, 7, state);
    return text;
}

}

TEST_F(OAuthFlowTest, SignsInAndExchangesTheDecodedCode)
{
    // The code is percent-encoded, so 4%2F0Ab must reach the token endpoint as 4/0Ab; scope is an
    // extra parameter the flow passes over.
    m_browser.redirect("GET /?code=4%2F0Ab&scope=x&state=@STATE@ HTTP/1.1\r\nHost: localhost\r\n\r\n");
    auto tokens = run(m_gmail);
    ASSERT_TRUE(tokens.has_value()) << tokens.error().display();
    EXPECT_EQ(tokens->access_token, "acc");
    EXPECT_EQ(tokens->refresh_token, "ref");
    EXPECT_EQ(m_browser.reply(), kSuccess);

    auto url = m_browser.url();
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->starts_with(m_token_server.base_url() + "/o/oauth2/v2/auth?client_id=client-id&response_type=code&redirect_uri=http%3A%2F%2Flocalhost%3A"))
        << *url;
    EXPECT_TRUE(url->ends_with("&code_challenge_method=S256&access_type=offline")) << *url;
    EXPECT_EQ(url->find("client-secret"), std::string::npos);

    auto requests = token_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/token");
    std::string const& body = requests[0].body;
    EXPECT_EQ(form_value(body, "code"), "4/0Ab");
    EXPECT_EQ(form_value(body, "grant_type"), "authorization_code");
    EXPECT_EQ(form_value(body, "client_secret"), "client-secret");
    // The token request repeats the redirect URI the browser was given, port included.
    EXPECT_EQ(form_value(body, "redirect_uri"), "http://localhost:" + std::to_string(redirect_port(*url)));
    // The challenge sent to the browser is the digest of the verifier sent to the token endpoint.
    auto verifier = form_value(body, "code_verifier");
    ASSERT_TRUE(verifier);
    // PKCE check: the URL's code_challenge equals the base64url encoding of the SHA-256 of the
    // verifier sent in the token request.
    auto digest = platform::digest::sha256(*verifier);
    EXPECT_EQ(query_value(*url, "code_challenge"),
        platform::base64::encode_url(std::string_view(reinterpret_cast<char const*>(digest.data()), digest.size())));
}

// Each case runs a whole flow with a 3 s callback wait. A request that is not a usable redirect
// gets 404, 400 or a close, and the flow ends in the timeout message, which names 5 minutes
// whatever limits.callback holds. A rejected redirect gets the failure page and its own error. A
// token request is made only for the three sign-ins, carrying the decoded code.
TEST_F(OAuthFlowTest, CallbackRequests)
{
    struct Case {
        char const* name;
        char const* request;
        char const* error;        // display text, null for a sign-in
        std::string const* page;  // what the browser gets; null: nothing
        char const* code = nullptr; // what reaches the token endpoint
    };
    Case const cases[] = {
        { "denied with the state: failure page", "GET /?error=access_denied&state=@STATE@ HTTP/1.1\r\n\r\n",
            "OAuth error: Authentication denied: access_denied", &kFailure },
        { "no code", "GET /?state=@STATE@ HTTP/1.1\r\n\r\n", "OAuth error: No authorization code in callback", &kFailure },
        { "empty code is a missing code", "POST /?code=&state=@STATE@ HTTP/1.1\r\n\r\n",
            "OAuth error: No authorization code in callback", &kFailure },
        // Without this run's state a request ends nothing: failure page, the wait goes on, and
        // its failure is the one reported when the wait runs out.
        { "denied without the state", "GET /?error=access_denied&state=T HTTP/1.1\r\n\r\n",
            "OAuth error: State mismatch \u2014 possible CSRF attack", &kFailure },
        { "other state", "GET /?code=c&state=T HTTP/1.1\r\n\r\n", "OAuth error: State mismatch \u2014 possible CSRF attack", &kFailure },
        { "no state", "GET /?code=c HTTP/1.1\r\n\r\n", "OAuth error: State mismatch \u2014 possible CSRF attack", &kFailure },
        { "target ending in ?", "GET /? HTTP/1.1\r\n\r\n", "OAuth error: State mismatch \u2014 possible CSRF attack", &kFailure },
        { "redirect path without a query", "GET / HTTP/1.1\r\n\r\n", "OAuth error: No query params in callback", &kFailure },
        // Not the redirect: answered, and the wait goes on (here until it runs out).
        { "favicon: 404, the wait goes on", "GET /favicon.ico HTTP/1.1\r\n\r\n", "OAuth error: OAuth callback timed out (5 minutes)",
            &kNotFound },
        { "one token: 400", "GET\r\n\r\n", "OAuth error: OAuth callback timed out (5 minutes)", &kBadRequest },
        { "empty request line: 400", "\r\n\r\n", "OAuth error: OAuth callback timed out (5 minutes)", &kBadRequest },
        { "nothing sent: closed", "", "OAuth error: OAuth callback timed out (5 minutes)", nullptr },
        { "second ? ends the query", "GET /?code=c1&state=@STATE@?state=T HTTP/1.1\r\n\r\n", nullptr, &kSuccess, "c1" },
        { "repeated keys: the last wins", "GET /?code=a&state=T&code=b&state=@STATE@ HTTP/1.1\r\n\r\n", nullptr, &kSuccess, "b" },
        { "code holding =", "GET /?state=@STATE@&code=x=y= HTTP/1.1\r\n\r\n", nullptr, &kSuccess, "x=y=" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Token requests accumulate across cases, so each case compares against the count before
        // it.
        std::size_t before = token_requests().size();
        m_browser.redirect(c.request);
        FlowLimits limits;
        // Keeps short the cases that wait for the limit to run out.
        limits.callback = std::chrono::seconds(3);
        auto tokens = run(m_gmail, limits);
        if (c.error)
            EXPECT_THAT(tokens, IsErrorText(app::ErrorKind::OAuth, c.error));
        else
            EXPECT_TRUE(tokens.has_value()) << tokens.error().display();
        EXPECT_EQ(m_browser.reply(), c.page ? *c.page : std::string());
        auto requests = token_requests();
        if (c.code) {
            ASSERT_EQ(requests.size(), before + 1);
            EXPECT_EQ(form_value(requests.back().body, "code"), c.code);
        } else {
            EXPECT_EQ(requests.size(), before) << "a failed callback reached the token endpoint";
        }
    }
}

// The browser already has the success page when the token exchange fails; the returned error joins
// error and error_description with a dash.
TEST_F(OAuthFlowTest, TokenErrorAfterTheSuccessPage)
{
    m_token_reply = R"({"error":"invalid_grant","error_description":"Bad Request"})";
    m_browser.redirect("GET /?code=c&state=@STATE@ HTTP/1.1\r\n\r\n");
    EXPECT_THAT(run(m_gmail), IsErrorText(app::ErrorKind::OAuth, "OAuth error: Token endpoint error: invalid_grant \u2014 Bad Request"));
    EXPECT_EQ(m_browser.reply(), kSuccess);
}

// Outlook is configured without a secret: the token request carries no client_secret and the URL
// no access_type, and both use the provider's own paths on the local base URL.
TEST_F(OAuthFlowTest, OutlookSendsNoSecretAndNoAccessType)
{
    m_browser.redirect("GET /?code=c&state=@STATE@ HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(run(m_outlook).has_value());
    auto url = m_browser.url();
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->starts_with(m_token_server.base_url() + "/common/oauth2/v2.0/authorize?client_id=outlook-guid&")) << *url;
    EXPECT_EQ(query_value(*url, "access_type"), std::nullopt);
    EXPECT_EQ(query_value(*url, "scope"), "https%3A%2F%2Foutlook.office.com%2FIMAP.AccessAsUser.All+offline_access");
    auto requests = token_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/common/oauth2/v2.0/token");
    EXPECT_EQ(form_value(requests[0].body, "client_secret"), std::nullopt);
}

// Three ways the launcher fails under a 500 ms launcher limit: a non-zero exit status, a launcher
// that does not finish in time, and one that cannot be found.
TEST_F(OAuthFlowTest, LauncherFailures)
{
    FlowLimits limits;
    limits.launcher = std::chrono::milliseconds(500);
    m_browser.set_mode(FakeBrowser::Mode::ExitStatus, 3);
    EXPECT_THAT(run(m_gmail, limits), IsErrorText(app::ErrorKind::OAuth, "OAuth error: Failed to open browser: xdg-open exited with status 3"));
    m_browser.set_mode(FakeBrowser::Mode::Hang);
    EXPECT_THAT(run(m_gmail, limits),
        IsErrorText(app::ErrorKind::OAuth, "OAuth error: Failed to open browser: xdg-open did not finish within 500 ms"));

    std::string const path = std::getenv("PATH");
    // PATH is pointed at an empty folder so xdg-open cannot be found, and restored right after the
    // run so later tests start it normally.
    setenv("PATH", (m_browser.folder() / "empty").c_str(), 1);
    auto missing = run(m_gmail, limits);
    setenv("PATH", path.c_str(), 1);
    EXPECT_THAT(missing, IsErrorText(app::ErrorKind::OAuth, "OAuth error: Failed to open browser: cannot start xdg-open: No such file or directory"));
}

TEST_F(OAuthFlowTest, BoundedWaits)
{
    // With the browser silent no callback arrives, so the 200 ms wait ends in the timeout message.
    m_browser.set_mode(FakeBrowser::Mode::Silent);
    FlowLimits limits;
    limits.callback = std::chrono::milliseconds(200);
    EXPECT_THAT(run(m_gmail, limits), IsErrorText(app::ErrorKind::OAuth, "OAuth error: OAuth callback timed out (5 minutes)"));

    // A peer that connects and then says nothing.
    limits.callback = std::chrono::seconds(3);
    // The per-request limit is far shorter than the 3 s wait, so the idle peer is dropped well
    // before the flow gives up.
    limits.request = std::chrono::milliseconds(200);
    m_browser.set_mode(FakeBrowser::Mode::Silent);
    auto flow = std::async(std::launch::async, [&] { return run(m_gmail, limits); });
    std::optional<std::string> url;
    // Polls up to 500 times at 10 ms, about 5 s, for the URL the flow opens; the redirect port
    // comes from it.
    for (int i = 0; i < 500 && !(url = m_browser.url()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(url);
    int port = redirect_port(*url);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The idle connection is dropped after its own limit; the wait runs to its end.
    auto started = std::chrono::steady_clock::now();
    EXPECT_THAT(flow.get(), IsErrorText(app::ErrorKind::OAuth, "OAuth error: OAuth callback timed out (5 minutes)"));
    // More than 1 s after connecting shows the idle connection did not end the wait early.
    EXPECT_GT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    char byte = 0;
    // 0 from recv means the listener closed the idle connection.
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << "the idle connection was not closed";
    ::close(fd);
}

// The flow must serve connections one after another until a valid redirect arrives, with a 20 s
// wait so that only the redirect ends it. Connections are opened and written in order, pieces 50
// ms apart, and replies are read only after the flow returns. An idle first connection gets
// nothing and does not hold up the redirect on the next one.
TEST_F(OAuthFlowTest, ServesSeveralConnectionsUntilTheRedirect)
{
    struct Case {
        char const* name;
        // Per connection, opened in this order, the pieces it sends (apart in time); the last
        // connection carries the redirect.
        std::vector<std::vector<std::string>> connections;
        std::vector<std::string> replies; // what each connection gets
    };
    // Gets the run's state through with_state before it is sent.
    std::string const redirect = "GET /?code=c&state=@STATE@ HTTP/1.1\r\nHost: localhost\r\n\r\n";
    Case const cases[] = {
        { "idle preconnect first", { {}, { redirect } }, { "", kSuccess } },
        { "request in several writes", { { "GET /?code=c&sta", "te=@STATE@ HTTP/1.1\r\nHost: local", "host\r\n\r\n" } }, { kSuccess } },
        { "favicon first", { { "GET /favicon.ico HTTP/1.1\r\nHost: localhost\r\n\r\n" }, { redirect } }, { kNotFound, kSuccess } },
        { "garbage first", { { "\r\n\r\n" }, { redirect } }, { kBadRequest, kSuccess } },
        // Forged requests from other local processes end nothing: the browser's redirect that
        // follows still signs in.
        { "other state first", { { "GET /?code=forged&state=T HTTP/1.1\r\n\r\n" }, { redirect } }, { kFailure, kSuccess } },
        { "error without the state first", { { "GET /?error=access_denied HTTP/1.1\r\n\r\n" }, { redirect } },
            { kFailure, kSuccess } },
        { "no query first", { { "GET / HTTP/1.1\r\n\r\n" }, { "GET /?code=x HTTP/1.1\r\n\r\n" }, { redirect } },
            { kFailure, kFailure, kSuccess } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        m_browser.set_mode(FakeBrowser::Mode::Silent);
        std::size_t before = token_requests().size();
        FlowLimits limits;
        limits.callback = std::chrono::seconds(20);
        auto flow = std::async(std::launch::async, [&] { return run(m_gmail, limits); });
        std::optional<std::string> url;
        for (int i = 0; i < 500 && !(url = m_browser.url()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(url);
        // Read from the URL so that the requests sent by hand can carry it.
        auto state = query_value(*url, "state");
        ASSERT_TRUE(state);
        std::vector<std::unique_ptr<BrowserConnection>> connections;
        for (auto const& pieces : c.connections) {
            // IPv4 loopback, the constructor's default.
            connections.push_back(std::make_unique<BrowserConnection>(redirect_port(*url)));
            ASSERT_TRUE(connections.back()->connected());
            for (auto const& piece : pieces) {
                connections.back()->send(with_state(piece, *state));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        auto tokens = flow.get();
        ASSERT_TRUE(tokens.has_value()) << tokens.error().display();
        EXPECT_EQ(tokens->access_token, "acc");
        // Each connection must get the page listed for it, an empty string meaning it was closed
        // unanswered.
        for (std::size_t i = 0; i < connections.size(); ++i)
            EXPECT_EQ(connections[i]->reply(), c.replies[i]) << "connection " << i;
        auto requests = token_requests();
        ASSERT_EQ(requests.size(), before + 1);
        // Only the redirect's code c reaches the token endpoint; the forged codes do not.
        EXPECT_EQ(form_value(requests.back().body, "code"), "c");
    }
}

// While the flow waits, no other socket, even with every reuse option set, can take the redirect
// port on either loopback address or on a wildcard. The test is skipped where [::1] cannot be
// bound.
TEST_F(OAuthFlowTest, NoOtherListenerCanTakeTheRedirectPort)
{
    if (!has_ipv6_loopback())
        GTEST_SKIP() << "this machine has no IPv6 loopback";
    m_browser.set_mode(FakeBrowser::Mode::Silent);
    FlowLimits limits;
    limits.callback = std::chrono::seconds(20);
    auto flow = std::async(std::launch::async, [&] { return run(m_gmail, limits); });
    std::optional<std::string> url;
    for (int i = 0; i < 500 && !(url = m_browser.url()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(url);
    int port = redirect_port(*url);
    auto state = query_value(*url, "state");
    ASSERT_TRUE(state);

    // "localhost" may reach either loopback address; during the wait no other process can
    // listen on the redirect's port at either, nor on a wildcard that covers them.
    struct Case {
        char const* name;
        int family;
        bool wildcard;
    };
    constexpr Case kCases[] = {
        { "[::1]", AF_INET6, false },
        { "[::] for both families", AF_INET6, true },
        { "127.0.0.1", AF_INET, false },
        { "0.0.0.0", AF_INET, true },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        // EADDRINUSE in all four cases shows the flow holds the port on both families.
        EXPECT_EQ(bind_error(c.family, c.wildcard, port), EADDRINUSE);
    }

    // A browser that tries [::1] first reaches this run.
    BrowserConnection browser(port, AF_INET6);
    ASSERT_TRUE(browser.connected());
    // Code c6 sent over [::1] is the one exchanged, so a browser reaching the IPv6 loopback signs
    // in.
    browser.send(with_state("GET /?code=c6&state=@STATE@ HTTP/1.1\r\nHost: localhost\r\n\r\n", *state));
    auto tokens = flow.get();
    ASSERT_TRUE(tokens.has_value()) << tokens.error().display();
    EXPECT_EQ(browser.reply(), kSuccess);
    auto requests = token_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(form_value(requests[0].body, "code"), "c6");
}
