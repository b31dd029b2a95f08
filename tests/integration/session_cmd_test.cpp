// The session commands and the sign-in half of connect_imap_oauth through vestriel-cmd, with a
// private keyring, a fake token endpoint and a fake browser.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_browser.hpp"
#include "support/loopback_server.hpp"
#include "support/private_keyring.hpp"
#include "support/vestriel_cmd.hpp"

using testing_support::FakeBrowser;
using testing_support::form_value;
using testing_support::HttpConnection;
using testing_support::HttpRequest;
using testing_support::LoopbackHttpServer;
using testing_support::PrivateKeyring;

namespace {

using testing_support::shell_quoted;

// Gives each test a private keyring, a fake browser, a command home with OAuth client settings,
// and a loopback token server. The server's handler answers every request with 200 and m_reply,
// and it can first stop the keyring. Tests seed the keyring, run commands with variables(), then
// inspect the requests the server recorded and the secrets left behind.
class SessionCmdTest : public testing::Test {
protected:
    SessionCmdTest()
        : m_token_server([this](HttpRequest const&, HttpConnection& connection) {
            if (m_stop_keyring_on_request)
                m_keyring.stop_keyring();
            connection.respond(200, m_reply);
        })
    {
    }

    // Builds the command's environment. The session bus is the private keyring's unless a test
    // passes another address, and both providers' OAuth base URLs point at the token server.
    std::map<std::string, std::string> variables(std::string bus = "") const
    {
        return {
            { "DBUS_SESSION_BUS_ADDRESS", bus.empty() ? m_keyring.bus_address() : bus },
            { "VESTRIEL_OAUTH_BASE_GMAIL", m_token_server.base_url() },
            { "VESTRIEL_OAUTH_BASE_OUTLOOK", m_token_server.base_url() },
            { "PATH", m_browser.path_variable().substr(5) },
        };
    }

    // Stores a secret under service "vestriel" and the given account with secret-tool, and fails
    // the test if secret-tool exits with a nonzero status.
    void seed(std::string const& account, std::string const& secret)
    {
        auto stored = m_keyring.secret_tool(
            "store --label=seed xdg:schema org.freedesktop.Secret.Generic service vestriel account " + shell_quoted(account), secret);
        ASSERT_EQ(stored.status, 0) << stored.output;
    }

    // Returns the secret-tool lookup output. The tests expect an empty string when no such entry
    // exists.
    std::string lookup(std::string const& account) { return m_keyring.secret_tool("lookup service vestriel account " + shell_quoted(account)).output; }

    PrivateKeyring m_keyring;
    FakeBrowser m_browser;
    // Config holding the Gmail client id and secret and the Microsoft client id. The token
    // requests are checked for the Gmail id.
    testing_support::CommandHome m_home { R"({"oauth":{"gmail_client_id":"gmail-id","gmail_client_secret":"gmail-secret","microsoft_client_id":"ms-guid"}})" };
    std::string m_reply = R"({"access_token":"fresh"})";
    // Set by the test and read inside the token server's handler.
    std::atomic<bool> m_stop_keyring_on_request = false;
    // This member is declared last, so it is constructed after, and destroyed before, the members
    // its handler uses.
    LoopbackHttpServer m_token_server;
};

}

TEST_F(SessionCmdTest, CheckThenSignOut)
{
    // The account stored under "last_user" names the user, whose refresh token is stored under
    // "provider:username".
    seed("gmail:last_user", "ann@example.com");
    seed("gmail:ann@example.com", "stored-token");
    m_reply = R"({"access_token":"fresh","refresh_token":"rotated"})";
    // Outlook has nothing stored, so it reports signed out. An unknown provider is answered as
    // signed out by check_oauth_session but is an error for sign_out_oauth.
    auto lines = m_home.run(
        "check_oauth_session {\"provider\":\"gmail\"}\n"
        "check_oauth_session {\"provider\":\"outlook\"}\n"
        "check_oauth_session {\"provider\":\"yahoo\"}\n"
        "sign_out_oauth {\"provider\":\"yahoo\"}\n",
        variables());
    std::vector<std::string> const expected = {
        R"(ok {"signed_in":true,"username":"ann@example.com"})",
        R"(ok {"signed_in":false,"username":""})",
        R"(ok {"signed_in":false,"username":""})",
        R"(err "OAuth error: Unknown OAuth provider: yahoo")",
    };
    EXPECT_EQ(lines, expected);
    // The rotated refresh token from the reply replaces the stored one.
    EXPECT_EQ(lookup("gmail:ann@example.com"), "rotated");
    auto requests = m_token_server.requests();
    // Only Gmail had a stored token, so only one refresh request reaches the server.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(form_value(requests[0].body, "refresh_token"), "stored-token");
    EXPECT_EQ(form_value(requests[0].body, "client_id"), "gmail-id");

    // A new process in the same home: signing out removes both the token and the last_user entry.
    lines = m_home.run("sign_out_oauth {\"provider\":\"gmail\"}\ncheck_oauth_session {\"provider\":\"gmail\"}\n", variables());
    EXPECT_EQ(lines, (std::vector<std::string> { "ok null", R"(ok {"signed_in":false,"username":""})" }));
    EXPECT_EQ(lookup("gmail:ann@example.com"), "");
    EXPECT_EQ(lookup("gmail:last_user"), "");
}

// The refresh succeeds, but storing the rotated token fails because the keyring stops during the
// request. The check reports that failure instead of a signed-in session.
TEST_F(SessionCmdTest, RotatedTokenThatCannotBeStoredIsReported)
{
    seed("outlook:last_user", "bob@example.com");
    seed("outlook:bob@example.com", "stored-token");
    m_reply = R"({"access_token":"fresh","refresh_token":"rotated"})";
    m_stop_keyring_on_request = true;
    auto lines = m_home.run("check_oauth_session {\"provider\":\"outlook\"}\n", variables());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("err \"OAuth error: Failed to store token in keyring: ")) << lines[0];
}

TEST_F(SessionCmdTest, WithoutSecretServiceEveryCallFails)
{
    // The bus address points at a socket that does not exist, so no secret service can be reached.
    auto lines = m_home.run(
        "check_oauth_session {\"provider\":\"gmail\"}\n"
        "sign_out_oauth {\"provider\":\"outlook\"}\n"
        "check_oauth_session {\"provider\":\"nope\"}\n",
        variables("unix:path=/nonexistent/vestriel-bus"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with("err \"OAuth error: Failed to load last user: ")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("err \"OAuth error: Failed to load last user: ")) << lines[1];
    // An unknown provider is still answered as signed out, without any keyring access.
    EXPECT_EQ(lines[2], R"(ok {"signed_in":false,"username":""})");
}

// The browser half of sign-in completes and the code is exchanged for tokens, but the IMAP
// connection is refused, so nothing is kept for fetch_oauth_emails.
TEST_F(SessionCmdTest, ConnectSignsInButAnUnreachableServerKeepsNothing)
{
    // The fake browser follows the sign-in redirect carrying a percent-encoded code.
    m_browser.redirect("GET /?code=4%2F0Ab&state=@STATE@ HTTP/1.1\r\nHost: localhost\r\n\r\n");
    m_reply = R"({"access_token":"acc","refresh_token":"ref","expires_in":3599})";
    auto with_imap = variables();
    with_imap["VESTRIEL_IMAP_GMAIL"] = "127.0.0.1:1"; // nothing listens there
    auto lines = m_home.run(
        "connect_imap_oauth {\"provider\":\"gmail\",\"username\":\"ann@example.com\"}\n"
        "fetch_oauth_emails {\"provider\":\"gmail\"}\n",
        with_imap);
    ASSERT_EQ(lines.size(), 2u);
    // The token exchange succeeds; the failure comes from the TCP connect to the IMAP address.
    EXPECT_TRUE(lines[0].starts_with(R"(err "IMAP error: IMAP OAuth connection failed: IMAP error: TCP connection failed: )")) << lines[0];
    EXPECT_EQ(lines[1], R"(err "OAuth error: No stored OAuth session")");
    // The browser received the success page, so the sign-in half finished before IMAP failed.
    EXPECT_TRUE(m_browser.reply().value_or("").find("Authentication Successful") != std::string::npos);
    auto requests = m_token_server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The code reaches the token server decoded.
    EXPECT_EQ(form_value(requests[0].body, "code"), "4/0Ab");
    // Nothing is remembered before an IMAP server has accepted the account.
    EXPECT_EQ(lookup("gmail:last_user"), "");
    EXPECT_EQ(lookup("gmail:ann@example.com"), "");
}
