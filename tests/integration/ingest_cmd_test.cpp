// The account ingest commands through vestriel-cmd against a private Dovecot, with a private
// keyring, a fake token endpoint and a fake browser for the OAuth ones.

#include <atomic>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fake_browser.hpp"
#include "support/loopback_server.hpp"
#include "support/private_dovecot.hpp"
#include "support/private_keyring.hpp"
#include "support/vestriel_cmd.hpp"

using testing::ElementsAre;
using testing::StartsWith;
using testing_support::CommandHome;
using testing_support::FakeBrowser;
using testing_support::form_value;
using testing_support::HttpConnection;
using testing_support::HttpRequest;
using testing_support::LoopbackHttpServer;
using testing_support::PrivateDovecot;
using testing_support::PrivateKeyring;
using testing_support::shell_quoted;

namespace {

// Three headers and a short body: just enough for the subjects to be read back.
std::string mail(std::string const& subject)
{
    return "From: Ann <ann@example.test>\r\nTo: bo@example.test\r\nSubject: " + subject + "\r\n\r\nHello\r\n";
}

// The subjects of an "ok [...]" reply line; "not ok: LINE" otherwise.
std::vector<std::string> subjects(std::string const& line)
{
    // Any other line becomes a one-element list holding the line, so a failed match prints the
    // reply itself.
    if (!line.starts_with("ok "))
        return { "not ok: " + line };
    std::vector<std::string> out;
    // Skips the "ok " prefix and parses the rest as a JSON array of emails.
    for (auto const& email : nlohmann::json::parse(line.substr(3)))
        out.push_back(email.at("subject").get<std::string>());
    return out;
}

// Each test gets a password user with three sent mails, a token granted to that user, and a token
// endpoint that answers every request with whatever answer() last set.
class IngestCmdTest : public testing::Test {
protected:
    // Members are built in declaration order. m_token_server comes last, so m_mutex and m_reply
    // already exist before its handler can run.
    IngestCmdTest()
        : m_dovecot(std::vector<PrivateDovecot::User> { { "ann@example.test", "s3cret" } })
        , m_home(R"({"oauth":{"gmail_client_id":"gmail-id","microsoft_client_id":"ms-guid"}})")
        , m_token_server([this](HttpRequest const&, HttpConnection& connection) {
            // The handler runs while a test may call answer(), so both sides take m_mutex.
            std::lock_guard lock(m_mutex);
            connection.respond(200, m_reply);
        })
    {
        m_dovecot.add_messages("ann@example.test", "Sent", { mail("one"), mail("two"), mail("three") });
        m_dovecot.grant_token("good-token", "ann@example.test");
    }

    // Points both providers' token endpoints and IMAP hosts at the fakes here. The keyring bus
    // keeps stored secrets out of the user's own keyring.
    std::map<std::string, std::string> variables() const
    {
        std::string imap = "127.0.0.1:" + std::to_string(m_dovecot.port());
        return {
            { "DBUS_SESSION_BUS_ADDRESS", m_keyring.bus_address() },
            { "VESTRIEL_OAUTH_BASE_GMAIL", m_token_server.base_url() },
            { "VESTRIEL_OAUTH_BASE_OUTLOOK", m_token_server.base_url() },
            { "VESTRIEL_IMAP_GMAIL", imap },
            { "VESTRIEL_IMAP_OUTLOOK", imap },
            { "PATH", m_browser.path_variable().substr(5) },
        };
    }

    void answer(std::string reply)
    {
        std::lock_guard lock(m_mutex);
        m_reply = std::move(reply);
    }

    // Reads a stored secret back through secret_tool. The account is shell-quoted because it goes
    // into a command line.
    std::string lookup(std::string const& account) const
    {
        return m_keyring.secret_tool("lookup service vestriel account " + shell_quoted(account)).output;
    }

    PrivateDovecot m_dovecot;
    PrivateKeyring m_keyring;
    FakeBrowser m_browser;
    CommandHome m_home;
    std::mutex m_mutex;
    std::string m_reply;
    LoopbackHttpServer m_token_server;
};

}

TEST_F(IngestCmdTest, ConnectImapWithPassword)
{
    std::string port = std::to_string(m_dovecot.port());
    // Four calls in one run. limit 2 keeps the newest two messages, and limit 0 gives an empty
    // list rather than an error.
    auto lines = m_home.run(
        "connect_imap {\"host\":\"127.0.0.1\",\"port\":" + port + ",\"username\":\"ann@example.test\",\"password\":\"s3cret\"}\n"
        "connect_imap {\"host\":\"127.0.0.1\",\"port\":" + port + ",\"username\":\"ann@example.test\",\"password\":\"s3cret\",\"limit\":2}\n"
        "connect_imap {\"host\":\"127.0.0.1\",\"port\":" + port + ",\"username\":\"ann@example.test\",\"password\":\"wrong\"}\n"
        "connect_imap {\"host\":\"127.0.0.1\",\"port\":" + port + ",\"username\":\"ann@example.test\",\"password\":\"s3cret\",\"limit\":0}\n",
        variables());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_THAT(subjects(lines[0]), ElementsAre("one", "two", "three"));
    EXPECT_THAT(subjects(lines[1]), ElementsAre("two", "three"));
    // The login error is wrapped by the command's own IMAP error, so both prefixes appear.
    EXPECT_EQ(lines[2],
        R"(err "IMAP error: IMAP connection failed: IMAP error: Login failed: NO [AUTHENTICATIONFAILED] Authentication failed.")");
    EXPECT_EQ(lines[3], "ok []");
}

TEST_F(IngestCmdTest, SignInThenFetchWithTheStoredSession)
{
    // The redirect carries a code, and @STATE@ takes the sign-in's state value.
    m_browser.redirect("GET /?code=c0de&state=@STATE@ HTTP/1.1\r\nHost: localhost\r\n\r\n");
    answer(R"({"access_token":"good-token","refresh_token":"ref-1","expires_in":3599})");
    auto lines = m_home.run("connect_imap_oauth {\"provider\":\"gmail\",\"username\":\"ann@example.test\",\"limit\":2}\n", variables());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(subjects(lines[0]), ElementsAre("two", "three"));
    // A successful sign-in stores both the last user and that user's refresh token.
    EXPECT_EQ(lookup("gmail:last_user"), "ann@example.test");
    EXPECT_EQ(lookup("gmail:ann@example.test"), "ref-1");

    answer(R"({"access_token":"good-token"})"); // no rotation: the stored token stays
    // The second run starts no sign-in: it uses the stored refresh token, which requests[1] below
    // shows going to the endpoint.
    lines = m_home.run("fetch_oauth_emails {\"provider\":\"gmail\"}\n", variables());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(subjects(lines[0]), ElementsAre("one", "two", "three"));
    EXPECT_EQ(lookup("gmail:ann@example.test"), "ref-1");
    auto requests = m_token_server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(form_value(requests[1].body, "refresh_token"), "ref-1");

    // The endpoint now hands out a token the server never granted, so XOAUTH2 fails after the
    // refresh.
    answer(R"({"access_token":"revoked-token"})");
    lines = m_home.run("fetch_oauth_emails {\"provider\":\"gmail\"}\n", variables());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], StartsWith(R"(err "IMAP error: IMAP OAuth connection failed: IMAP error: XOAUTH2 auth failed: NO )"));
}

TEST_F(IngestCmdTest, RefusedAccountIsNotRemembered)
{
    m_browser.redirect("GET /?code=c0de&state=@STATE@ HTTP/1.1\r\nHost: localhost\r\n\r\n");
    answer(R"({"access_token":"good-token","refresh_token":"ref-1"})");
    // The browser signed in as ann, but the user typed another address.
    auto lines = m_home.run("connect_imap_oauth {\"provider\":\"outlook\",\"username\":\"bob@example.test\"}\n", variables());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], StartsWith(R"(err "IMAP error: IMAP OAuth connection failed: IMAP error: XOAUTH2 auth failed: NO )"));
    EXPECT_EQ(lookup("outlook:last_user"), "");
    EXPECT_EQ(lookup("outlook:bob@example.test"), "");

    // No gmail session was ever stored, so this call ends with an OAuth error, and the token
    // server count below shows it starts no new sign-in.
    lines = m_home.run("connect_imap_oauth {\"provider\":\"gmail\",\"username\":\"last_user\"}\n", variables());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], StartsWith(R"(err "OAuth error: )"));
    EXPECT_EQ(m_token_server.requests().size(), 1u); // no second sign-in
}
