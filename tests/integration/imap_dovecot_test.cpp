// The IMAP client against a real server: a private Dovecot on loopback.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pipeline/imap/client.hpp"
#include "support/private_dovecot.hpp"

using pipeline::ImapClient;
using pipeline::RawEmail;
using testing::ElementsAre;
using testing::StartsWith;
using testing_support::PrivateDovecot;

namespace {

// Builds a minimal message with two To recipients and a Message-ID. The subject is used as the
// subject, the Message-ID's local part and the body, so each fetched mail can be told apart by its
// subject alone.
std::string mail(std::string const& subject)
{
    return "From: Ann Example <ann@example.test>\r\nTo: Bo <bo@example.test>, cy@example.test\r\nSubject: " + subject
        + "\r\nMessage-ID: <" + subject + "@example.test>\r\nDate: Tue, 1 Apr 2025 09:05:03 +0200\r\n\r\nHello " + subject + "\r\n";
}

// Keeps fetched mails in their order, so the cases can compare whole subject lists, order
// included.
std::vector<std::string> subjects(std::vector<RawEmail> const& emails)
{
    std::vector<std::string> out;
    for (auto const& email : emails)
        out.push_back(email.subject);
    return out;
}

// Connects with a password and fetches the sent mail in one step. TRY returns early with the
// connect error, so a refused login comes back as the Result's error, not as a throw.
app::Result<std::vector<RawEmail>> fetch_as(PrivateDovecot const& dovecot, std::string const& user, std::string const& password,
    std::optional<std::uint32_t> limit)
{
    auto client = TRY(ImapClient::connect("127.0.0.1", dovecot.port(), user, password));
    // fetch_sent is called on an rvalue, so the client is consumed and is not used again after the
    // fetch.
    return std::move(client).fetch_sent(limit);
}

}

TEST(ImapDovecot, FetchesSentMail)
{
    // The second password holds a double quote and a backslash, which the client has to quote
    // correctly for the login to succeed.
    PrivateDovecot dovecot(std::vector<PrivateDovecot::User> {
        { "ann@example.test", "s3cret" },
        { "bob@example.test", R"(p"a\ss)" },
        { "cy@example.test", "pw" },
        { "di@example.test", "pw" },
    });
    // The third message has no headers, so the client cannot parse it. It still counts as a
    // message in the folder.
    dovecot.add_messages("ann@example.test", "Sent", { mail("a1"), mail("a2"), "garbage without headers", mail("a3") });
    dovecot.add_messages("ann@example.test", "INBOX", { mail("inbox") });
    dovecot.add_messages("bob@example.test", "[Gmail]/Sent Mail", { mail("g1"), mail("g2") });
    dovecot.add_messages("bob@example.test", "Sent", { mail("not this one") });
    dovecot.add_messages("cy@example.test", "Sent Items", { mail("i1") });
    dovecot.add_messages("di@example.test", "INBOX", { mail("only inbox") });

    struct Case {
        char const* name;
        char const* user;
        char const* password;
        std::optional<std::uint32_t> limit;
        std::vector<std::string> subjects;
    };
    // Each user tests one way of finding the sent folder: Sent, [Gmail]/Sent Mail ahead of Sent,
    // Sent Items, and INBOX when no sent folder exists.
    std::vector<Case> const cases = {
        { "all, unparseable left out", "ann@example.test", "s3cret", std::nullopt, { "a1", "a2", "a3" } },
        { "limit 2", "ann@example.test", "s3cret", 2, { "a3" } }, // the newest two: the unparseable one and a3
        { "limit 0", "ann@example.test", "s3cret", 0, {} },
        { "gmail folder first, quoted password", "bob@example.test", R"(p"a\ss)", std::nullopt, { "g1", "g2" } },
        { "sent items", "cy@example.test", "pw", std::nullopt, { "i1" } },
        { "inbox fallback", "di@example.test", "pw", std::nullopt, { "only inbox" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto emails = fetch_as(dovecot, c.user, c.password, c.limit);
        ASSERT_TRUE(emails.has_value()) << emails.error().display();
        EXPECT_EQ(subjects(*emails), c.subjects);
    }

    // Read-only: every message is as unread as it was before the fetches.
    EXPECT_EQ(dovecot.unseen("ann@example.test", "Sent"), 4u);
    // Inbox counts are checked too: falling back to INBOX, or only opening it, must not mark its
    // mail read either.
    EXPECT_EQ(dovecot.unseen("ann@example.test", "INBOX"), 1u);
    EXPECT_EQ(dovecot.unseen("di@example.test", "INBOX"), 1u);

    // With limit 1 only the newest message, a3, comes back, which allows its parsed headers to be
    // checked field by field.
    auto emails = fetch_as(dovecot, "ann@example.test", "s3cret", 1);
    ASSERT_TRUE(emails.has_value());
    ASSERT_EQ(emails->size(), 1u);
    RawEmail const& a3 = emails->front();
    EXPECT_EQ(a3.from, "Ann Example <ann@example.test>");
    EXPECT_THAT(a3.to, ElementsAre("Bo <bo@example.test>", "cy@example.test"));
    EXPECT_EQ(a3.message_id, "a3@example.test");
    // Only the id's length is fixed here, at 36 characters. Its content is not checked.
    EXPECT_EQ(a3.id.size(), 36u);

    auto refused = fetch_as(dovecot, "ann@example.test", "wrong", std::nullopt);
    ASSERT_FALSE(refused.has_value());
    // A wrong password is reported with the server's own NO reply after "Login failed: ".
    EXPECT_EQ(refused.error().display(), "IMAP error: Login failed: NO [AUTHENTICATIONFAILED] Authentication failed.");
}

// The server is given extra folder names with the \Sent mark, so the client has to find the folder
// by that mark rather than by a name it knows.
TEST(ImapDovecot, SentFolderAsRealAccountsNameIt)
{
    // Folders named as localized Gmail and Outlook accounts name them, marked \Sent as those
    // servers mark theirs. Each account also has unread mail in its inbox.
    PrivateDovecot dovecot(
        std::vector<PrivateDovecot::User> {
            { "de@gmail.test", "pw" },
            { "uk@gmail.test", "pw" },
            { "fr@outlook.test", "pw" },
            { "de@outlook.test", "pw" },
            { "plain@example.test", "pw" },
            { "broken@example.test", "pw" },
        },
        { { "[Gmail]/Gesendet", "\\Sent" }, { "[Google Mail]/Sent Mail", "\\Sent" }, { "Éléments envoyés", "\\Sent" },
            { "Gesendete Elemente", "\\Sent" } });
    struct Case {
        char const* name;
        char const* user;
        // A folder marked unreadable gets one "kept" message so that it is not empty; its listed
        // subjects stay empty because the fetch fails.
        char const* folder; // nullptr: the account has only its inbox
        bool unreadable;
        std::vector<std::string> subjects;
        // Compared with StartsWith, because the server's text after [SERVERBUG] is not fixed.
        char const* error; // prefix; nullptr: success
    };
    std::vector<Case> const cases = {
        { "localized gmail", "de@gmail.test", "[Gmail]/Gesendet", false, { "de1", "de2" }, nullptr },
        { "google mail prefix", "uk@gmail.test", "[Google Mail]/Sent Mail", false, { "uk1" }, nullptr },
        { "outlook name in modified utf-7", "fr@outlook.test", "Éléments envoyés", false, { "fr1", "fr2" }, nullptr },
        { "no sent folder: the inbox", "plain@example.test", nullptr, false, { "inbox of plain@example.test" }, nullptr },
        { "marked folder that cannot be opened", "de@outlook.test", "Gesendete Elemente", true, {},
            "IMAP error: Could not select any folder: NO [SERVERBUG] " },
        { "usual name that cannot be opened", "broken@example.test", "Sent", true, {},
            "IMAP error: Could not select any folder: NO [SERVERBUG] " },
    };
    for (auto const& c : cases) {
        // Every account gets one unread inbox message first, so that the later checks can see
        // whether the fetch touched the inbox.
        dovecot.add_messages(c.user, "INBOX", { mail(fmt::format("inbox of {}", c.user)) });
        // An inbox-only account gets no sent folder, which forces the fallback to INBOX.
        if (!c.folder)
            continue;
        std::vector<std::string> texts = { mail("kept") };
        if (!c.error) {
            texts.clear();
            for (auto const& subject : c.subjects)
                texts.push_back(mail(subject));
        }
        dovecot.add_messages(c.user, c.folder, texts);
        if (c.unreadable)
            dovecot.make_unreadable(c.user, c.folder);
    }
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t inbox_unseen = dovecot.unseen(c.user, "INBOX");
        // An unreadable folder cannot be counted, so 0 stands in and the check after the fetch
        // skips it.
        std::size_t sent_unseen = c.folder && !c.unreadable ? dovecot.unseen(c.user, c.folder) : 0;
        auto emails = fetch_as(dovecot, c.user, "pw", std::nullopt);
        if (c.error) {
            ASSERT_FALSE(emails.has_value());
            EXPECT_THAT(emails.error().display(), StartsWith(c.error));
        } else {
            ASSERT_TRUE(emails.has_value()) << emails.error().display();
            EXPECT_EQ(subjects(*emails), c.subjects);
        }
        // Whether the fetch succeeds or fails, the inbox's unread count stays as it was before.
        EXPECT_EQ(dovecot.unseen(c.user, "INBOX"), inbox_unseen);
        EXPECT_GT(inbox_unseen, 0u);
        if (c.folder && !c.unreadable) {
            EXPECT_EQ(dovecot.unseen(c.user, c.folder), sent_unseen);
        }
    }
}

TEST(ImapDovecot, Xoauth2ThroughTheTokenCheck)
{
    // No password users at all: ann can only sign in through the granted token.
    PrivateDovecot dovecot(std::vector<PrivateDovecot::User> {});
    dovecot.grant_token("good-token", "ann@example.test");
    dovecot.add_messages("ann@example.test", "Sent", { mail("o1"), mail("o2") });

    auto client = ImapClient::connect_oauth2("127.0.0.1", dovecot.port(), "ann@example.test", "good-token");
    ASSERT_TRUE(client.has_value()) << client.error().display();
    auto emails = std::move(*client).fetch_sent(std::nullopt);
    ASSERT_TRUE(emails.has_value()) << emails.error().display();
    EXPECT_THAT(subjects(*emails), ElementsAre("o1", "o2"));

    // A wrong token for the right user and the right token for another user must both be refused.
    // The token holds only for the user it was granted to.
    for (auto [user, token] : { std::pair { "ann@example.test", "bad-token" }, std::pair { "bob@example.test", "good-token" } }) {
        SCOPED_TRACE(user);
        auto refused = ImapClient::connect_oauth2("127.0.0.1", dovecot.port(), user, token);
        ASSERT_FALSE(refused.has_value());
        EXPECT_THAT(refused.error().display(), StartsWith("IMAP error: XOAUTH2 auth failed: NO "));
    }
}

// Twenty thousand messages must all arrive, in the order they were stored.
TEST(ImapDovecot, LargeFolderArrivesWhole)
{
    constexpr int kCount = 20000;
    PrivateDovecot dovecot(std::vector<PrivateDovecot::User> { { "ann@example.test", "pw" } });
    std::vector<std::string> texts;
    texts.reserve(kCount);
    for (int i = 1; i <= kCount; ++i)
        texts.push_back(mail("m" + std::to_string(i)));
    dovecot.add_messages("ann@example.test", "Sent", texts);

    auto emails = fetch_as(dovecot, "ann@example.test", "pw", std::nullopt);
    ASSERT_TRUE(emails.has_value()) << emails.error().display();
    ASSERT_EQ(emails->size(), static_cast<std::size_t>(kCount));
    // ASSERT stops at the first gap or misordering instead of reporting thousands of failures.
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ((*emails)[i].subject, "m" + std::to_string(i + 1));
}
