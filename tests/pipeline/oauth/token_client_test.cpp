/*
 * Tests parsing of token endpoint replies and the client that posts refresh and code-exchange
 * forms. Table cases pin which replies yield tokens and which become OAuth errors, and with what
 * display text. Expiry is checked against the clock around the parse. Loopback fake endpoints
 * record each request, so the tests can check form bodies field by field. Replies with error
 * statuses are parsed like successes, transport failures name the operation, and an endless reply
 * must be cut at a byte limit without memory growing with it.
 */
#include <gtest/gtest.h>

#include "pipeline/oauth/token_client.hpp"
#include "support/fake_browser.hpp"
#include "support/loopback_server.hpp"
#include "support/matchers.hpp"
#include "support/resident_memory.hpp"

using namespace pipeline::oauth;
using testing_support::form_value;
using testing_support::HttpConnection;
using testing_support::HttpRequest;
using testing_support::IsErrorText;
using testing_support::LoopbackHttpServer;

TEST(TokenResponse, ReadsTheReply)
{
    // A case with a non-null error must fail to parse; the other fields describe the expected
    // tokens.
    struct Case {
        char const* name;
        std::string_view body;
        char const* error = nullptr;        // display text prefix, or null for tokens
        char const* access = nullptr;
        char const* refresh = nullptr;
        bool expires = false;
    };
    // JSON null counts as absent, an error key wins over an access token, and duplicate keys fail
    // even for keys otherwise skipped. expires_in must be a non-negative integer within 64 bits.
    // The largest such value parses but leaves no expiry.
    static constexpr Case kCases[] = {
        { "error with description", R"({"error":"invalid_grant","error_description":"Bad Request"})",
            "OAuth error: Token endpoint error: invalid_grant \u2014 Bad Request" },
        { "error alone ends in the dash and a space", R"({"error":"invalid_grant"})",
            "OAuth error: Token endpoint error: invalid_grant \u2014 " },
        { "error wins over an access token", R"({"access_token":"a","error":"server_error","error_description":"x"})",
            "OAuth error: Token endpoint error: server_error \u2014 x" },
        { "empty object", "{}", "OAuth error: No access_token in response" },
        { "nulls are absent", R"({"access_token":null,"error":null})", "OAuth error: No access_token in response" },
        { "tokens, extra keys skipped", R"({"access_token":"a1","expires_in":3599,"token_type":"Bearer","scope":["x",{}]})",
            nullptr, "a1", nullptr, true },
        { "refresh token and zero lifetime", R"({"access_token":"a","refresh_token":"r","expires_in":0})", nullptr, "a", "r", true },
        { "empty refresh token is present", R"({"access_token":"a","refresh_token":""})", nullptr, "a", "", false },
        { "huge lifetime leaves no expiry", R"({"access_token":"a","expires_in":18446744073709551615})", nullptr, "a", nullptr, false },
        { "expires_in as a string", R"({"access_token":"a","expires_in":"3600"})", "OAuth error: Failed to parse token response: " },
        { "expires_in negative", R"({"access_token":"a","expires_in":-1})", "OAuth error: Failed to parse token response: " },
        { "expires_in with a fraction", R"({"access_token":"a","expires_in":1.5})", "OAuth error: Failed to parse token response: " },
        { "expires_in beyond 64 bits", R"({"access_token":"a","expires_in":18446744073709551616})", "OAuth error: Failed to parse token response: " },
        { "access token as a number", R"({"access_token":5})", "OAuth error: Failed to parse token response: access_token: " },
        { "error as an object", R"({"error":{"code":1}})", "OAuth error: Failed to parse token response: error: " },
        { "duplicate key", R"({"access_token":"a","access_token":"b"})", "OAuth error: Failed to parse token response: " },
        { "duplicate skipped key", R"({"access_token":"a","scope":"x","scope":"y"})", "OAuth error: Failed to parse token response: " },
        { "html page", "<html><body>502 Bad Gateway</body></html>", "OAuth error: Failed to parse token response: " },
        { "not an object", R"(["access_token"])", "OAuth error: Failed to parse token response: " },
        { "empty body", "", "OAuth error: Failed to parse token response: " },
        { "trailing content", R"({"access_token":"a"} x)", "OAuth error: Failed to parse token response: " },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        auto tokens = parse_token_response(c.body);
        if (c.error) {
            ASSERT_FALSE(tokens.has_value());
            EXPECT_EQ(tokens.error().kind(), app::ErrorKind::OAuth);
            std::string display = tokens.error().display();
            EXPECT_TRUE(display.starts_with(c.error)) << display;
            // Endpoint errors and a missing access token have a fixed full text. Parse failures
            // must add the parser's complaint after the prefix.
            if (std::string_view(c.error).find("Token endpoint error") != std::string_view::npos
                || std::string_view(c.error).find("No access_token") != std::string_view::npos)
                EXPECT_EQ(display, c.error);
            else
                EXPECT_GT(display.size(), std::string_view(c.error).size()) << "the complaint is missing";
            continue;
        }
        ASSERT_TRUE(tokens.has_value()) << tokens.error().display();
        EXPECT_EQ(tokens->access_token, c.access);
        // An empty refresh token counts as present, so only a missing key gives nullopt.
        EXPECT_EQ(tokens->refresh_token, c.refresh ? std::optional<std::string>(c.refresh) : std::nullopt);
        EXPECT_EQ(tokens->expires_at.has_value(), c.expires);
    }
}

TEST(TokenResponse, ExpiryIsNowPlusLifetime)
{
    auto before = std::chrono::system_clock::now();
    // The reply is parsed between two clock reads. The expiry must fall between before and after,
    // each plus the hour, which shows the lifetime is added to the current time read during the
    // parse.
    auto tokens = parse_token_response(R"({"access_token":"a","expires_in":3600})");
    auto after = std::chrono::system_clock::now();
    ASSERT_TRUE(tokens.has_value() && tokens->expires_at);
    EXPECT_GE(*tokens->expires_at, before + std::chrono::hours(1));
    EXPECT_LE(*tokens->expires_at, after + std::chrono::hours(1));
}

namespace {

// A token endpoint that answers every request with one scripted reply.
struct FakeTokenEndpoint {
    // Status and body are captured by value, so every request gets the same reply.
    explicit FakeTokenEndpoint(int status, std::string body)
        : server([status, body](HttpRequest const&, HttpConnection& connection) { connection.respond(status, body); })
    {
    }
    // Once the endpoint goes out of scope, this URL points at a server that no longer answers,
    // which the transport test relies on.
    std::string url() const { return server.base_url() + "/token"; }
    LoopbackHttpServer server;
};

}

TEST(TokenClient, RefreshSendsTheFormInOrder)
{
    FakeTokenEndpoint endpoint(200, R"({"access_token":"new-access","refresh_token":"rotated"})");
    OAuthConfig const gmail { "client 1", "s3cret/+", OAuthProvider::Gmail };
    // The secret's slash and plus and the token's slashes and space must all be escaped in the
    // form.
    auto tokens = refresh_token(gmail, endpoint.url(), "1//stored token");
    ASSERT_TRUE(tokens.has_value()) << tokens.error().display();
    EXPECT_EQ(tokens->access_token, "new-access");
    EXPECT_EQ(tokens->refresh_token, "rotated");

    OAuthConfig const outlook { "guid", std::nullopt, OAuthProvider::Outlook };
    ASSERT_TRUE(refresh_token(outlook, endpoint.url(), "r").has_value());

    // Both calls hit the same server, so requests come back in call order.
    auto requests = endpoint.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/token");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // Field order is client_id, grant_type, refresh_token, then the provider's scope.
    // client_secret comes last and only when the config has one; the Outlook body below has none.
    EXPECT_EQ(requests[0].body,
        "client_id=client+1&grant_type=refresh_token&refresh_token=1%2F%2Fstored+token"
        "&scope=https%3A%2F%2Fmail.google.com%2F&client_secret=s3cret%2F%2B");
    EXPECT_EQ(requests[1].body,
        "client_id=guid&grant_type=refresh_token&refresh_token=r"
        "&scope=https%3A%2F%2Foutlook.office.com%2FIMAP.AccessAsUser.All+offline_access");
}

TEST(TokenClient, ExchangeSendsCodeRedirectAndVerifier)
{
    FakeTokenEndpoint endpoint(200, R"({"access_token":"a"})");
    OAuthConfig const outlook { "guid", std::nullopt, OAuthProvider::Outlook };
    ASSERT_TRUE(exchange_code(outlook, endpoint.url(), "4/0A b", "http://localhost:4321", "verifier-_").has_value());
    auto requests = endpoint.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The exchange sends the code, redirect URI and verifier but no scope, and no secret because
    // the config has none.
    EXPECT_EQ(requests[0].body,
        "client_id=guid&grant_type=authorization_code&code=4%2F0A+b&redirect_uri=http%3A%2F%2Flocalhost%3A4321"
        "&code_verifier=verifier-_");
}

// The status is not checked. A 400 with a JSON error becomes an endpoint error, and a 502 HTML
// page fails as unparsable JSON.
TEST(TokenClient, ErrorStatusBodyIsReadLikeSuccess)
{
    FakeTokenEndpoint endpoint(400, R"({"error":"invalid_grant","error_description":"Bad Request"})");
    OAuthConfig const gmail { "id", std::nullopt, OAuthProvider::Gmail };
    EXPECT_THAT(refresh_token(gmail, endpoint.url(), "r"),
        IsErrorText(app::ErrorKind::OAuth, "OAuth error: Token endpoint error: invalid_grant \u2014 Bad Request"));
    FakeTokenEndpoint html(502, "<html>Bad Gateway</html>");
    auto failed = exchange_code(gmail, html.url(), "c", "http://localhost:1", "v");
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().display().starts_with("OAuth error: Failed to parse token response: ")) << failed.error().display();
}

// Both calls target the same dead address, but each error prefix names its own operation.
TEST(TokenClient, TransportFailuresNameTheRequest)
{
    std::string unreachable;
    {
        FakeTokenEndpoint gone(200, "{}");
        unreachable = gone.url();
    }
    OAuthConfig const gmail { "id", std::nullopt, OAuthProvider::Gmail };
    auto refreshed = refresh_token(gmail, unreachable, "r");
    ASSERT_FALSE(refreshed.has_value());
    EXPECT_TRUE(refreshed.error().display().starts_with("OAuth error: Token refresh request failed: ")) << refreshed.error().display();
    auto exchanged = exchange_code(gmail, unreachable, "c", "http://localhost:1", "v");
    ASSERT_FALSE(exchanged.has_value());
    EXPECT_TRUE(exchanged.error().display().starts_with("OAuth error: Token exchange request failed: ")) << exchanged.error().display();
}

// Three replies that never end: chunked with no final chunk, length set only by the connection
// closing, and a Content-Length of ten billion. The client must stop at 1048576 bytes with a
// refresh-request error naming the URL. Resident memory growth must stay under 128 MiB.
TEST(TokenClient, EndlessReplyIsCutOffWithBoundedMemory)
{
    struct Case {
        char const* name;
        char const* head;
        bool chunked;
    };
    constexpr Case kCases[] = {
        { "chunked without end", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n", true },
        { "no length, until the connection closes", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n", false },
        { "announced 10 GB", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 10000000000\r\n\r\n", false },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        // Capturing c by reference is sound because the server lives only within this loop
        // iteration.
        LoopbackHttpServer server([&c](HttpRequest const&, HttpConnection& connection) {
            // send returns false once the client has hung up, which ends the handler.
            if (!connection.send(c.head))
                return;
            // Each piece is 64 KiB plus the 17-byte JSON prefix, so 16384 sends come to about 1
            // GiB.
            std::string piece = "{\"access_token\":\"" + std::string(64 * 1024, 'a');
            // A chunk is its size in hex, CRLF, the data and CRLF; the zero-size chunk that ends a
            // body is never sent.
            std::string chunk = fmt::format("{:x}\r\n{}\r\n", piece.size(), piece);
            // At most 1 GiB, so that a client without a cap fails instead of hanging.
            for (int i = 0; i < 16 * 1024 && connection.send(c.chunked ? chunk : piece); ++i) {
            }
        });
        OAuthConfig const gmail { "id", std::nullopt, OAuthProvider::Gmail };
        // The peak is reset first so that VmHWM afterwards reflects this request alone.
        bool measured = testing_support::reset_peak_resident();
        auto before = testing_support::resident_bytes("VmRSS:");
        auto refreshed = refresh_token(gmail, server.base_url() + "/token", "r");
        auto peak = testing_support::resident_bytes("VmHWM:");
        EXPECT_THAT(refreshed, IsErrorText(app::ErrorKind::OAuth,
                                   "OAuth error: Token refresh request failed: request to " + server.base_url()
                                       + "/token failed: the reply is longer than 1048576 bytes"));
        // If the peak cannot be reset or either reading is unavailable, only the error text is
        // checked.
        if (measured && before && peak) {
            // min keeps the unsigned subtraction from wrapping if the peak reads lower than the
            // earlier size.
            EXPECT_LT(*peak - std::min(*peak, *before), std::uint64_t { 128 } << 20) << "resident memory grew with the reply";
        }
    }
}
