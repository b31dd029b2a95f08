/*
 * Tests the OAuth session commands and the sign-in helpers against this process's private keyring
 * and a loopback HTTP server that acts as the token endpoint. Before each test the fixture clears
 * the last-user and refresh-token entries for both providers. overrides() points both providers'
 * OAuth base URLs at the server, and answer() sets the status and body the server sends next.
 * Tests store entries with store(), call a command or helper, then inspect the keyring and the
 * requests the server recorded.
 */
#include <atomic>

#include <gtest/gtest.h>

#include "pipeline/oauth/account.hpp"
#include "commands/session.hpp"
#include "pipeline/oauth/keychain.hpp"
#include "support/fake_browser.hpp"
#include "support/harness.hpp"
#include "support/loopback_server.hpp"
#include "support/matchers.hpp"
#include "support/private_keyring.hpp"

using namespace pipeline::oauth;
using app::Reply;
using testing_support::Backend;
using testing_support::FakeBrowser;
using testing_support::form_value;
using testing_support::HttpConnection;
using testing_support::HttpRequest;
using testing_support::IsErrorText;
using testing_support::LoopbackHttpServer;
using testing_support::PrivateKeyring;

namespace {

// Gmail gets both a client id and a secret, while Microsoft gets only an id. This lets tests check
// that a secret is sent for Gmail.
app::config::AppConfig configured_clients()
{
    app::config::AppConfig config;
    config.oauth.gmail_client_id = "gmail-id";
    config.oauth.gmail_client_secret = "gmail-secret";
    config.oauth.microsoft_client_id = "ms-guid";
    return config;
}

// The keyring of this process, emptied, and a token endpoint answering with a scripted reply.
class SessionTest : public testing::Test {
protected:
    // Members are initialised in declaration order, so the keyring is ready before the clearing
    // loop runs. The server comes last, after the mutex, status and reply that its handler reads.
    SessionTest()
        : m_keyring(PrivateKeyring::use_in_this_process())
        , m_token_server([this](HttpRequest const&, HttpConnection& connection) {
            // This lock pairs with the one in answer(), so a request handled on the server side
            // never reads a status and body that are only half updated.
            std::lock_guard lock(m_mutex);
            connection.respond(m_status, m_reply);
        })
    {
        // Removes entries an earlier test may have left behind, including a token stored under the
        // literal user "last_user". The results are ignored because a missing entry is fine here.
        for (auto provider : { OAuthProvider::Gmail, OAuthProvider::Outlook }) {
            (void)clear_last_user(provider);
            for (char const* user : { "ann@example.com", "bob@example.com", "last_user" })
                (void)clear_refresh_token(provider, user);
        }
    }

    app::EndpointOverrides overrides() const
    {
        app::EndpointOverrides o;
        o.oauth_base_gmail = m_token_server.base_url();
        o.oauth_base_outlook = m_token_server.base_url();
        return o;
    }

    void answer(int status, std::string reply)
    {
        std::lock_guard lock(m_mutex);
        m_status = status;
        m_reply = std::move(reply);
    }

    // A null user stores nothing. A user with a null token stores only the last-user entry, which
    // is how the "user without token" cases are set up. A failed ASSERT here returns only from
    // this helper.
    void store(OAuthProvider provider, char const* user, char const* token)
    {
        if (user) {
            ASSERT_TRUE(store_last_user(provider, user).has_value());
        }
        if (user && token) {
            ASSERT_TRUE(store_refresh_token(provider, user, token).has_value());
        }
    }

    std::optional<std::string> stored_token(OAuthProvider provider, char const* user)
    {
        // A load error and a missing token both come back as nullopt.
        return load_refresh_token(provider, user).value_or(std::nullopt);
    }

    PrivateKeyring& m_keyring;
    std::mutex m_mutex;
    int m_status = 200;
    std::string m_reply = R"({"access_token":"fresh"})";
    LoopbackHttpServer m_token_server;
};

}

TEST_F(SessionTest, CheckReportsTheStoredSession)
{
    struct Case {
        char const* name;
        char const* provider;
        char const* user;  // stored last user
        char const* token; // stored refresh token of that user
        int status;
        char const* reply;
        char const* expected;
        bool asks_provider;
    };
    // In every table row, the request to the token endpoint happens only when both a user and a
    // token are stored. A refused or unreadable answer still reports the stored user name, but
    // with signed_in false.
    static constexpr Case kCases[] = {
        { "nothing stored", "gmail", nullptr, nullptr, 200, "{}", R"({"signed_in":false,"username":""})", false },
        { "user without token", "gmail", "ann@example.com", nullptr, 200, "{}", R"({"signed_in":false,"username":""})", false },
        { "unknown provider word", "Gmail", "ann@example.com", "t", 200, "{}", R"({"signed_in":false,"username":""})", false },
        { "accepted", "gmail", "ann@example.com", "t", 200, R"({"access_token":"a"})",
            R"({"signed_in":true,"username":"ann@example.com"})", true },
        { "accepted for outlook", "outlook", "bob@example.com", "t", 200, R"({"access_token":"a","expires_in":1})",
            R"({"signed_in":true,"username":"bob@example.com"})", true },
        { "revoked", "gmail", "ann@example.com", "t", 400, R"({"error":"invalid_grant"})",
            R"({"signed_in":false,"username":"ann@example.com"})", true },
        { "unreadable reply", "outlook", "bob@example.com", "t", 500, "<html>", R"({"signed_in":false,"username":"bob@example.com"})", true },
    };
    Backend backend(configured_clients(), overrides());
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        // A word the parser rejects falls back to Gmail for the keyring setup, while the command
        // still receives the raw word.
        auto provider = provider_from_word(c.provider).value_or(OAuthProvider::Gmail);
        (void)clear_last_user(provider);
        store(provider, c.user, c.token);
        answer(c.status, c.reply);
        std::size_t before = m_token_server.requests().size();
        EXPECT_EQ(backend.call("check_oauth_session", fmt::format(R"({{"provider":"{}"}})", c.provider)), (Reply { Reply::Kind::Ok, c.expected }));
        auto requests = m_token_server.requests();
        EXPECT_EQ(requests.size(), before + (c.asks_provider ? 1 : 0));
        if (c.asks_provider) {
            // The token the test stored is the one sent as the refresh_token form field.
            EXPECT_EQ(form_value(requests.back().body, "refresh_token"), c.token);
        }
        if (c.user && c.token) {
            // Neither a 400 nor a 500 answer deletes the stored token.
            EXPECT_EQ(stored_token(provider, c.user), c.token) << "the stored token changed";
        }
        // In every case, the check leaves the last-user entry as it was stored.
        EXPECT_EQ(load_last_user(provider).value_or(std::nullopt), c.user ? std::optional<std::string>(c.user) : std::nullopt);
    }
}

TEST_F(SessionTest, CheckStoresARotatedToken)
{
    Backend backend(configured_clients(), overrides());
    store(OAuthProvider::Gmail, "ann@example.com", "old");
    answer(200, R"({"access_token":"a","refresh_token":"rotated"})");
    // The endpoint's new refresh token replaces the stored one.
    EXPECT_EQ(backend.call("check_oauth_session", R"({"provider":"gmail"})").text, R"({"signed_in":true,"username":"ann@example.com"})");
    EXPECT_EQ(stored_token(OAuthProvider::Gmail, "ann@example.com"), "rotated");
    // A later answer without a refresh token keeps the rotated token in place.
    answer(200, R"({"access_token":"a"})");
    EXPECT_EQ(backend.call("check_oauth_session", R"({"provider":"gmail"})").text, R"({"signed_in":true,"username":"ann@example.com"})");
    auto requests = m_token_server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(form_value(requests[1].body, "refresh_token"), "rotated");
    // The configured Gmail secret is sent along with the refresh token.
    EXPECT_EQ(form_value(requests[1].body, "client_secret"), "gmail-secret");
    EXPECT_EQ(stored_token(OAuthProvider::Gmail, "ann@example.com"), "rotated");
}

TEST_F(SessionTest, CheckWithoutClientIdAsksNobody)
{
    // With an empty config there is no client id. The check then reports the stored user as signed
    // out without sending any request.
    Backend backend({}, overrides());
    store(OAuthProvider::Outlook, "bob@example.com", "t");
    EXPECT_EQ(backend.call("check_oauth_session", R"({"provider":"outlook"})").text, R"({"signed_in":false,"username":"bob@example.com"})");
    EXPECT_TRUE(m_token_server.requests().empty());
}

TEST_F(SessionTest, CheckWithUnreachableProviderKeepsEntries)
{
    app::EndpointOverrides gone;
    {
        // The server is destroyed at the end of this block, so its base URL refers to a server
        // that is no longer running.
        LoopbackHttpServer closed([](HttpRequest const&, HttpConnection&) {});
        gone.oauth_base_gmail = closed.base_url();
    }
    Backend backend(configured_clients(), gone);
    store(OAuthProvider::Gmail, "ann@example.com", "t");
    EXPECT_EQ(backend.call("check_oauth_session", R"({"provider":"gmail"})").text, R"({"signed_in":false,"username":"ann@example.com"})");
    // A connection failure leaves the stored token in place.
    EXPECT_EQ(stored_token(OAuthProvider::Gmail, "ann@example.com"), "t");
}

TEST_F(SessionTest, SignOut)
{
    Backend backend(configured_clients(), overrides());
    // Only the exact provider words are accepted, so "google" is rejected.
    EXPECT_EQ(backend.call("sign_out_oauth", R"({"provider":"google"})"),
        (Reply { Reply::Kind::Error, "OAuth error: Unknown OAuth provider: google" }));
    // Signing out with nothing stored still succeeds.
    EXPECT_EQ(backend.call("sign_out_oauth", R"({"provider":"gmail"})"), (Reply { Reply::Kind::Ok, "null" }));

    // User without token: the last-user entry goes.
    store(OAuthProvider::Gmail, "ann@example.com", nullptr);
    EXPECT_EQ(backend.call("sign_out_oauth", R"({"provider":"gmail"})"), (Reply { Reply::Kind::Ok, "null" }));
    // value_or("?") turns a load error into "?", which fails this comparison. The check therefore
    // proves the load worked and found no entry.
    EXPECT_EQ(load_last_user(OAuthProvider::Gmail).value_or("?"), std::nullopt);

    // Only the last user's token goes; another user's and the other provider's entries stay.
    ASSERT_TRUE(store_refresh_token(OAuthProvider::Gmail, "bob@example.com", "bob-token").has_value());
    store(OAuthProvider::Gmail, "ann@example.com", "ann-token");
    store(OAuthProvider::Outlook, "ann@example.com", "outlook-token");
    EXPECT_EQ(backend.call("sign_out_oauth", R"({"provider":"gmail"})"), (Reply { Reply::Kind::Ok, "null" }));
    EXPECT_EQ(load_last_user(OAuthProvider::Gmail).value_or("?"), std::nullopt);
    EXPECT_EQ(stored_token(OAuthProvider::Gmail, "ann@example.com"), std::nullopt);
    EXPECT_EQ(stored_token(OAuthProvider::Gmail, "bob@example.com"), "bob-token");
    EXPECT_EQ(stored_token(OAuthProvider::Outlook, "ann@example.com"), "outlook-token");
    EXPECT_EQ(load_last_user(OAuthProvider::Outlook).value_or(std::nullopt), "ann@example.com");
    // After signing out, the check finds no last user and reports an empty name without contacting
    // the endpoint.
    EXPECT_EQ(backend.call("check_oauth_session", R"({"provider":"gmail"})").text, R"({"signed_in":false,"username":""})");
    EXPECT_TRUE(m_token_server.requests().empty());
}

TEST(ResolveProvider, ChoosesConfiguredClients)
{
    app::config::AppConfig config;
    // The provider word must match exactly, so capital letters and leading spaces fail. The error
    // echoes the word as given, which is why two spaces appear.
    EXPECT_THAT(pipeline::oauth::resolve_provider("Gmail", config), IsErrorText(app::ErrorKind::OAuth, "OAuth error: Unknown OAuth provider: Gmail"));
    EXPECT_THAT(pipeline::oauth::resolve_provider(" gmail", config), IsErrorText(app::ErrorKind::OAuth, "OAuth error: Unknown OAuth provider:  gmail"));
    EXPECT_THAT(pipeline::oauth::resolve_provider("", config), IsErrorText(app::ErrorKind::OAuth, "OAuth error: Unknown OAuth provider: "));

    auto none = pipeline::oauth::resolve_provider("gmail", config);
    ASSERT_TRUE(none.has_value());
    // Resolving succeeds without a client id and carries an empty id and no secret. The error
    // appears only when oauth_config is asked for a usable configuration.
    EXPECT_EQ(*none, (ProviderInfo { "", std::nullopt, "imap.gmail.com", OAuthProvider::Gmail }));
    EXPECT_THAT(pipeline::oauth::oauth_config(*none),
        IsErrorText(app::ErrorKind::OAuth, "OAuth error: No OAuth client id configured for gmail: set `gmail_client_id` in the `oauth` section of config.json"));

    // An empty id resolves the same as an unset one, and a secret set on its own is still carried.
    config.oauth.gmail_client_id = "";
    config.oauth.gmail_client_secret = "only-secret";
    config.oauth.microsoft_client_id = " not-a-guid ";
    EXPECT_EQ(pipeline::oauth::resolve_provider("gmail", config).value(), (ProviderInfo { "", "only-secret", "imap.gmail.com", OAuthProvider::Gmail }));
    auto outlook = pipeline::oauth::resolve_provider("outlook", config).value();
    // The Microsoft id is passed through without being trimmed or checked, both here and by
    // oauth_config, and Outlook never carries a secret.
    EXPECT_EQ(outlook, (ProviderInfo { " not-a-guid ", std::nullopt, "outlook.office365.com", OAuthProvider::Outlook }));
    EXPECT_EQ(pipeline::oauth::oauth_config(outlook).value(), (OAuthConfig { " not-a-guid ", std::nullopt, OAuthProvider::Outlook }));
}

// The halves of the account commands that the IMAP step completes.
TEST_F(SessionTest, SignInStoresNothingUntilAsked)
{
    FakeBrowser browser;
    browser.install_in_this_process();
    // The fake browser answers the sign-in with this scripted redirect, while the token server
    // returns both an access token and a refresh token.
    browser.redirect("GET /?code=c&state=@STATE@ HTTP/1.1\r\n\r\n");
    answer(200, R"({"access_token":"acc","refresh_token":"ref"})");
    Backend backend(configured_clients(), overrides());
    auto context = backend.context();

    auto sign_in = pipeline::oauth::sign_in_interactive(context.state.app_config, context.endpoints, "outlook", "ann@example.com");
    ASSERT_TRUE(sign_in.has_value()) << sign_in.error().display();
    EXPECT_EQ(sign_in->imap_host, "outlook.office365.com");
    EXPECT_EQ(sign_in->tokens.access_token, "acc");
    // sign_in_interactive returns tokens but writes nothing to the keyring.
    EXPECT_EQ(load_last_user(OAuthProvider::Outlook).value_or("?"), std::nullopt);

    // store_sign_in is the step that records both the last user and the refresh token.
    ASSERT_TRUE(pipeline::oauth::store_sign_in(*sign_in).has_value());
    EXPECT_EQ(load_last_user(OAuthProvider::Outlook).value_or(std::nullopt), "ann@example.com");
    EXPECT_EQ(stored_token(OAuthProvider::Outlook, "ann@example.com"), "ref");

    // A sign-in without a refresh token leaves an older token in place.
    sign_in->tokens.refresh_token.reset();
    ASSERT_TRUE(pipeline::oauth::store_sign_in(*sign_in).has_value());
    EXPECT_EQ(stored_token(OAuthProvider::Outlook, "ann@example.com"), "ref");
}

TEST_F(SessionTest, SignInRefusesBeforeTheBrowserOpens)
{
    FakeBrowser browser;
    browser.install_in_this_process();
    // If any case did open the browser, browser.url() would no longer be nullopt.
    browser.set_mode(FakeBrowser::Mode::ExitStatus, 9);
    Backend configured(configured_clients(), overrides());
    Backend unconfigured({}, overrides());
    struct Case {
        char const* name;
        Backend* backend;
        char const* provider;
        char const* user;
        char const* expected;
    };
    Case const cases[] = {
        { "unknown provider", &configured, "yahoo", "ann@example.com", "OAuth error: Unknown OAuth provider: yahoo" },
        { "reserved user name", &configured, "gmail", "last_user", "OAuth error: The user name \"last_user\" is reserved and cannot be signed in" },
        { "no client id", &unconfigured, "outlook", "ann@example.com",
            "OAuth error: No OAuth client id configured for outlook: set `microsoft_client_id` in the `oauth` section of config.json" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto context = c.backend->context();
        EXPECT_THAT(pipeline::oauth::sign_in_interactive(context.state.app_config, context.endpoints, c.provider, c.user), IsErrorText(app::ErrorKind::OAuth, c.expected));
        EXPECT_EQ(browser.url(), std::nullopt) << "the browser was opened";
    }
    // A SignIn built directly with the reserved name is also refused by store_sign_in, which
    // leaves no last-user entry behind.
    pipeline::oauth::SignIn reserved { OAuthProvider::Gmail, "imap.gmail.com", "last_user", { "a", "r", std::nullopt } };
    EXPECT_THAT(pipeline::oauth::store_sign_in(reserved), testing_support::IsError(app::ErrorKind::OAuth));
    EXPECT_EQ(load_last_user(OAuthProvider::Gmail).value_or("?"), std::nullopt);
}

TEST_F(SessionTest, RefreshStoredSignIn)
{
    Backend backend(configured_clients(), overrides());
    auto context = backend.context();
    // No last user and a last user without a token give different errors, and neither contacts the
    // endpoint.
    EXPECT_THAT(pipeline::oauth::refresh_stored_sign_in(context.state.app_config, context.endpoints, "gmail"), IsErrorText(app::ErrorKind::OAuth, "OAuth error: No stored OAuth session"));
    store(OAuthProvider::Gmail, "ann@example.com", nullptr);
    EXPECT_THAT(pipeline::oauth::refresh_stored_sign_in(context.state.app_config, context.endpoints, "gmail"), IsErrorText(app::ErrorKind::OAuth, "OAuth error: No stored refresh token"));
    EXPECT_TRUE(m_token_server.requests().empty());

    store(OAuthProvider::Gmail, "ann@example.com", "old");
    answer(400, R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})");
    // The error joins the endpoint's error and error_description with an em dash, and the old
    // token stays stored after the 400.
    EXPECT_THAT(pipeline::oauth::refresh_stored_sign_in(context.state.app_config, context.endpoints, "gmail"),
        IsErrorText(app::ErrorKind::OAuth, "OAuth error: Token endpoint error: invalid_grant \u2014 Token has been expired or revoked."));
    EXPECT_EQ(stored_token(OAuthProvider::Gmail, "ann@example.com"), "old");

    answer(200, R"({"access_token":"fresh","refresh_token":"rotated"})");
    auto session = pipeline::oauth::refresh_stored_sign_in(context.state.app_config, context.endpoints, "gmail");
    ASSERT_TRUE(session.has_value()) << session.error().display();
    EXPECT_EQ(session->username, "ann@example.com");
    EXPECT_EQ(session->tokens.access_token, "fresh");
    // A successful refresh stores the rotated token and returns the fresh access token for the
    // stored user.
    EXPECT_EQ(stored_token(OAuthProvider::Gmail, "ann@example.com"), "rotated");
}
