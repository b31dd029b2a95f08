// The IMAP client against a scripted TLS server on loopback: what goes on the wire, in which
// order, and what the client makes of answers a real server rarely sends.

#include <atomic>
#include <deque>
#include <map>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pipeline/imap/client.hpp"
#include "support/imap_script_server.hpp"
#include "support/matchers.hpp"
#include "support/resident_memory.hpp"
#include "support/temp_folder.hpp"

using pipeline::ImapClient;
using pipeline::ImapOptions;
using pipeline::RawEmail;
using testing::ElementsAre;
using testing::EndsWith;
using testing::StartsWith;
using testing_support::ImapPeer;
using testing_support::ImapScriptServer;
using testing_support::tag_of;

namespace {

// Message n carries the subject "sn" and the body "body n", so a result's subjects show which
// numbers came back and in which order.
std::string message(int n) { return fmt::format("From: Ann <ann@example.com>\r\nSubject: s{}\r\n\r\nbody {}\r\n", n, n); }

// An IMAP literal: the byte count in braces, CRLF, then the bytes, so "ab" becomes "{2}\r\nab";
// the tripled braces in the format give plain braces around the size.
std::string literal(std::string const& text) { return fmt::format("{{{}}}\r\n{}", text.size(), text); }

// A server that answers the client's commands from these settings.
struct Mailbox {
    // The greeting advertises IMAP4rev1 and XOAUTH2 before the client sends anything.
    std::string greeting = "* OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2] ready\r\n";
    std::string login = "OK Logged in";                  // after the tag
    std::string authenticate = "OK Logged in";           // after the tag
    std::string challenge;                                // "+ ..." sent first when set
    std::set<std::string> folders = { "Sent" };           // EXAMINE answers OK for these
    std::map<std::string, std::string> failing;           // listed, but EXAMINE answers this (after the tag)
    std::set<std::string> marked;                         // listed with \Sent
    std::string list;                                     // the untagged LIST answer; empty: the folders above
    // Sent after the tag of the LIST command, following the untagged LIST lines.
    std::string list_status = "OK List completed";
    // Untagged SEARCH lines, sent ahead of the tagged search_status.
    std::string search = "* SEARCH 1 2 3\r\n";
    std::string search_status = "OK Search completed";
    // The untagged FETCH answer for a sequence set; each message number gets its message.
    std::function<std::string(std::string const& set)> fetch = [](std::string const& set) {
        // The set is split at commas into one number each, in the form the client sends; "3,5,9"
        // gives three FETCH lines with the literals of messages 3, 5 and 9.
        std::string out;
        std::size_t at = 0;
        // at <= size lets the last number through: find gives npos there, min turns it into the
        // size, and at then moves past the end.
        while (at <= set.size()) {
            std::size_t comma = std::min(set.find(',', at), set.size());
            int n = std::stoi(set.substr(at, comma - at));
            out += fmt::format("* {} FETCH (BODY[] {})\r\n", n, literal(message(n)));
            at = comma + 1;
        }
        return out;
    };
    // When set, writes the untagged FETCH answer itself, in place of `fetch`.
    std::function<void(ImapPeer&, std::string const& set)> write_fetch;
    // Sent after the tag once the untagged FETCH answer has gone out.
    std::string fetch_status = "OK Fetch completed";
    // The "{}" in this text becomes the LOGOUT tag through fmt::runtime, since the text is only
    // known at run time.
    std::string logout = "* BYE Logging out\r\n{} OK Logout completed\r\n";
    std::size_t chunk = 0;                                // send answers in pieces of this many bytes (0: whole)
    bool close_after_fetch = false;                       // cut the connection after the FETCH answer bytes
    std::string endless_after_fetch;                      // then send this without end until the client goes
};

// Sends `filler` over and over until the client has gone, at most 1 GiB so that a client
// without caps fails the test instead of hanging it.
void flood(ImapPeer& peer, std::string_view filler)
{
    // The chunk is grown to at least 64 KiB from the filler, so the filler must not be empty,
    // which serve checks before it calls flood.
    std::string chunk;
    while (chunk.size() < 64 * 1024)
        chunk += filler;
    // The loop has no body; its condition writes, and it ends at the first failed write or once 1
    // GiB has gone out.
    for (std::size_t sent = 0; sent < (std::size_t { 1 } << 30) && peer.write(chunk); sent += chunk.size()) {
    }
}

// The text of a quoted string: `"a\"b"` -> `a"b`; anything else as it is.
std::string unquoted(std::string_view text)
{
    if (text.size() < 2 || text.front() != '"' || text.back() != '"')
        return std::string(text);
    std::string out;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        // A backslash takes the next character as it is, but never the closing quote, which i + 2
        // < size keeps for the end; `"a\"b"` thus yields a"b.
        if (text[i] == '\\' && i + 2 < text.size())
            ++i;
        out += text[i];
    }
    return out;
}

ImapScriptServer::Script serve(Mailbox const& m)
{
    // The Mailbox is captured by value, so the script keeps its own copy for as long as the server
    // runs it.
    return [m](ImapPeer& peer) {
        auto send = [&](std::string const& bytes) {
            // With chunk 0 each answer goes out whole; otherwise it goes out in chunk-byte pieces,
            // so the client must join lines and literals across reads.
            if (m.chunk == 0)
                return peer.send(bytes);
            for (std::size_t at = 0; at < bytes.size(); at += m.chunk)
                peer.send(std::string_view(bytes).substr(at, m.chunk));
        };
        send(m.greeting);
        // The script ends when read_line gives nothing, as it does once the client has closed.
        while (auto line = peer.read_line()) {
            std::string tag = tag_of(*line);
            // The command after the tag and its space; min keeps substr inside the line when
            // nothing follows the tag.
            std::string rest = line->substr(std::min(line->size(), tag.size() + 1));
            if (rest.starts_with("LOGIN ")) {
                send(fmt::format("{} {}\r\n", tag, m.login));
            } else if (rest.starts_with("AUTHENTICATE ")) {
                // With a challenge set, the server sends it and takes one client line as the
                // answer before the tagged result; a client that closes instead ends the script.
                if (!m.challenge.empty()) {
                    send(m.challenge);
                    if (!peer.read_line())
                        return;
                }
                send(fmt::format("{} {}\r\n", tag, m.authenticate));
            } else if (rest.starts_with("EXAMINE ")) {
                std::string folder = unquoted(rest.substr(8));
                // A name sent as a literal ends the command line with "}"; after the go-ahead the
                // whole next line is taken as the name, whatever byte count was announced.
                if (rest.ends_with("}")) { // a literal: the name follows the go-ahead
                    send("+ Ready for literal data\r\n");
                    folder = peer.read_line().value_or("");
                }
                // A known folder opens with three messages, a failing one answers with its own
                // text, and any other name gets a NO that quotes it.
                if (m.folders.contains(folder))
                    send(fmt::format("* 3 EXISTS\r\n{} OK [READ-ONLY] Examine completed\r\n", tag));
                else if (m.failing.contains(folder))
                    send(fmt::format("{} {}\r\n", tag, m.failing.at(folder)));
                else
                    send(fmt::format("{} NO Mailbox doesn't exist: {}\r\n", tag, folder));
            } else if (rest == R"(LIST "" "*")") {
                std::string list = m.list;
                // Without a scripted list, each name in folders and failing is listed once, in
                // std::set order, quoted by the client's own imap_quoted and given \Sent when
                // marked.
                if (list.empty()) {
                    std::set<std::string> listed = m.folders;
                    for (auto const& [folder, answer] : m.failing)
                        listed.insert(folder);
                    for (auto const& folder : listed)
                        list += fmt::format("* LIST ({}) \"/\" {}\r\n", m.marked.contains(folder) ? "\\Sent" : "", pipeline::imap_quoted(folder));
                }
                // Untagged LIST lines come first, then the tagged status.
                send(fmt::format("{}{} {}\r\n", list, tag, m.list_status));
            } else if (rest == "SEARCH ALL") {
                send(fmt::format("{}{} {}\r\n", m.search, tag, m.search_status));
            } else if (rest.starts_with("FETCH ")) {
                // The sequence set is the text between "FETCH " and the next space: "FETCH 3,5,9
                // BODY.PEEK[]" gives "3,5,9".
                std::string set = rest.substr(6, rest.find(' ', 6) - 6);
                if (m.write_fetch)
                    m.write_fetch(peer, set);
                else
                    send(m.fetch(set));
                // After a flood or a cut the script returns without any tagged status, so the
                // client only ever sees an unfinished answer.
                if (!m.endless_after_fetch.empty())
                    return flood(peer, m.endless_after_fetch);
                if (m.close_after_fetch)
                    return;
                send(fmt::format("{} {}\r\n", tag, m.fetch_status));
            } else if (rest == "LOGOUT") {
                // An empty logout text sends nothing; the script returns either way, ending the
                // connection.
                if (!m.logout.empty())
                    send(fmt::format(fmt::runtime(m.logout), tag));
                return;
            } else {
                // Anything else gets BAD, so a command the script does not expect shows up as a
                // failure in the client.
                send(tag + " BAD unknown command\r\n");
            }
        }
    };
}

// Lines without their tags: "v3 EXAMINE Sent" -> "EXAMINE Sent".
// Lines that are not commands (literal data, an empty SASL answer) stay as they are.
std::vector<std::string> commands(std::vector<std::string> const& lines)
{
    std::vector<std::string> out;
    for (auto const& line : lines) {
        std::string tag = tag_of(line);
        // A tag counts only if it is "v" and digits with more text after it: "v3 EXAMINE Sent"
        // gives "EXAMINE Sent", while a literal's data line or an empty SASL answer stays whole.
        bool tagged = tag.size() > 1 && tag[0] == 'v' && tag.find_first_not_of("0123456789", 1) == std::string::npos
            && tag.size() < line.size();
        out.push_back(tagged ? line.substr(tag.size() + 1) : line);
    }
    return out;
}

std::vector<std::string> subjects(std::vector<RawEmail> const& emails)
{
    std::vector<std::string> out;
    for (auto const& email : emails)
        out.push_back(email.subject);
    return out;
}

class ImapClientTest : public testing::Test {
protected:
    // Order matters: the temp folder, then the certificate written into it, then SSL_CERT_FILE
    // pointing at that certificate for the fixture's life; the members are declared in this order,
    // so each exists before the next uses it.
    ImapClientTest()
        : m_certificate(testing_support::make_test_certificate(m_folder.path()))
        , m_trust("SSL_CERT_FILE", m_certificate.certificate.string())
    {
    }

    // LOGIN as ann, then fetch_sent with `limit`.
    app::Result<std::vector<RawEmail>> fetch(Mailbox const& mailbox, std::optional<std::uint32_t> limit = std::nullopt,
        std::vector<std::string>* lines = nullptr, ImapOptions const& options = {})
    {
        // Every call starts its own scripted server on loopback, so calls share no connection.
        ImapScriptServer server(m_certificate, serve(mailbox));
        // The lambda gives TRY a function to return from, so a failed connect becomes the result;
        // fetch_sent is called on the moved client, which it consumes.
        auto result = [&]() -> app::Result<std::vector<RawEmail>> {
            auto client = TRY(ImapClient::connect("127.0.0.1", server.port(), "ann", "pw", options));
            return std::move(client).fetch_sent(limit);
        }();
        // The lines are read once the client has finished or failed, with their tags stripped.
        if (lines)
            *lines = commands(server.lines());
        return result;
    }

    testing_support::TempFolder m_folder;
    testing_support::TestCertificate m_certificate;
    testing_support::ScopedEnvironment m_trust;
};

}

TEST_F(ImapClientTest, CommandSequenceAndAnswerOrder)
{
    Mailbox mailbox;
    // The two SEARCH lines are merged and sorted, so the FETCH asks for 3, 5 and 9; the EXISTS
    // line between them is passed over.
    mailbox.search = "* 3 EXISTS\r\n* SEARCH 9 3\r\n* SEARCH 5\r\n";
    // Answers out of request order, an unsolicited flag update, a quoted text, a NIL body and
    // an unparseable message: the result keeps the server's order and only the mail.
    mailbox.fetch = [](std::string const&) {
        // Only 9, 3 and 5 were asked for; their texts come as a literal, a quoted string with an
        // escaped quote, and a literal followed by FLAGS.
        return "* 9 FETCH (RFC822 " + literal(message(9)) + ")\r\n"
            + "* 7 FETCH (FLAGS (\\Seen))\r\n"
            + "* 3 FETCH (UID 4 RFC822 \"Subject: s3\\\"q\")\r\n"
            + "* 4 FETCH (RFC822 NIL)\r\n"
            + "* 6 FETCH (RFC822 " + literal("garbage without headers") + ")\r\n"
            + "* 5 FETCH (BODY[] " + literal(message(5)) + " FLAGS (\\Seen))\r\n";
    };
    mailbox.chunk = 7; // literals and lines split across reads
    std::vector<std::string> lines;
    auto emails = fetch(mailbox, std::nullopt, &lines);
    ASSERT_TRUE(emails.has_value()) << emails.error().display();
    // The answer order 9, 3, 5 is kept, not the request order, and the quoted text's \" turns into
    // a plain quote.
    EXPECT_THAT(subjects(*emails), ElementsAre("s9", "s3\"q", "s5"));
    EXPECT_EQ((*emails)[0].from, "Ann <ann@example.com>");
    // Read-only: EXAMINE, and BODY.PEEK[] (which sets no flag) for the messages.
    EXPECT_THAT(lines, ElementsAre(R"(LOGIN "ann" "pw")", R"(EXAMINE "[Gmail]/Sent Mail")", R"(EXAMINE "Sent")", "SEARCH ALL",
                           "FETCH 3,5,9 BODY.PEEK[]", "LOGOUT"));
}

TEST_F(ImapClientTest, LimitKeepsTheNewest)
{
    struct Case {
        char const* name;
        std::optional<std::uint32_t> limit;
        char const* search;
        char const* fetch_line; // nullptr: no FETCH at all
        std::size_t count;
    };
    // A limit of n keeps the n highest numbers; no limit keeps all, sorted ("2 1" gives "1,2"); a
    // limit of 0 and an empty SEARCH send no FETCH at all.
    constexpr Case kCases[] = {
        { "limit 3", 3, "* SEARCH 1 2 3 4 5 6 7 8 9 10\r\n", "FETCH 8,9,10 BODY.PEEK[]", 3 },
        { "limit equal", 10, "* SEARCH 1 2 3 4 5 6 7 8 9 10\r\n", "FETCH 1,2,3,4,5,6,7,8,9,10 BODY.PEEK[]", 10 },
        { "limit above", 50, "* SEARCH 1 2 3 4 5 6 7 8 9 10\r\n", "FETCH 1,2,3,4,5,6,7,8,9,10 BODY.PEEK[]", 10 },
        { "no limit", std::nullopt, "* SEARCH 2 1\r\n", "FETCH 1,2 BODY.PEEK[]", 2 },
        { "limit 0", 0, "* SEARCH 1 2 3\r\n", nullptr, 0 },
        { "empty folder", std::nullopt, "* SEARCH\r\n", nullptr, 0 },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        Mailbox mailbox;
        mailbox.search = c.search;
        std::vector<std::string> lines;
        auto emails = fetch(mailbox, c.limit, &lines);
        ASSERT_TRUE(emails.has_value()) << emails.error().display();
        EXPECT_EQ(emails->size(), c.count);
        // Skips LOGIN and the two EXAMINEs the default folders need: the Gmail name is refused and
        // "Sent" opens.
        std::vector<std::string> tail(lines.begin() + 3, lines.end());
        if (c.fetch_line) {
            EXPECT_THAT(tail, ElementsAre("SEARCH ALL", c.fetch_line, "LOGOUT"));
        } else {
            EXPECT_THAT(tail, ElementsAre("SEARCH ALL", "LOGOUT"));
        }
    }
}

TEST_F(ImapClientTest, LargeFolderIsFetchedInBatches)
{
    Mailbox mailbox;
    std::string search = "* SEARCH";
    // All 1201 numbers come in one SEARCH line, highest first.
    for (int n = 1201; n >= 1; --n)
        search += " " + std::to_string(n);
    mailbox.search = search + "\r\n";
    std::vector<std::string> lines;
    auto emails = fetch(mailbox, std::nullopt, &lines);
    ASSERT_TRUE(emails.has_value()) << emails.error().display();
    ASSERT_EQ(emails->size(), 1201u);
    // The results come lowest first, whatever order SEARCH gave.
    EXPECT_EQ(emails->front().subject, "s1");
    EXPECT_EQ(emails->back().subject, "s1201");
    std::vector<std::string> fetches;
    for (auto const& line : lines)
        if (line.starts_with("FETCH "))
            fetches.push_back(line);
    // Three FETCH commands: 1 to 500, 501 to 1000 and 1001 to 1201; the middle one's 500 numbers
    // are joined by 499 commas.
    ASSERT_EQ(fetches.size(), 3u);
    EXPECT_THAT(fetches[0], StartsWith("FETCH 1,2,3,"));
    EXPECT_THAT(fetches[1], StartsWith("FETCH 501,502,"));
    EXPECT_THAT(fetches[2], EndsWith(",1200,1201 BODY.PEEK[]"));
    EXPECT_EQ(std::count(fetches[1].begin(), fetches[1].end(), ','), 499);
}

TEST_F(ImapClientTest, SentFolderChoice)
{
    // Traced from the cases: the four usual names are tried in turn; if none opens, LIST, then a
    // selectable folder marked \Sent, else INBOX. A listed folder that refuses, a refused LIST or
    // a malformed one ends the search with that answer instead.
    std::vector<std::string> const usual = { R"(EXAMINE "[Gmail]/Sent Mail")", R"(EXAMINE "Sent")", R"(EXAMINE "Sent Items")",
        R"(EXAMINE "INBOX.Sent")" };
    // Appends the commands expected after all four usual EXAMINEs have failed.
    auto after_usual = [&usual](std::vector<std::string> more) {
        std::vector<std::string> all = usual;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    struct Case {
        char const* name;
        std::function<void(Mailbox&)> change;
        std::vector<std::string> commands; // between LOGIN and SEARCH
        char const* error;                 // nullptr: success
    };
    std::vector<Case> const cases = {
        { "gmail", [](Mailbox& m) { m.folders = { "[Gmail]/Sent Mail", "Sent" }; }, { usual[0] }, nullptr },
        { "sent items", [](Mailbox& m) { m.folders = { "Sent Items", "INBOX" }; }, { usual[0], usual[1], usual[2] }, nullptr },
        { "inbox.sent", [](Mailbox& m) { m.folders = { "INBOX.Sent" }; }, usual, nullptr },
        { "localized name marked \\Sent",
            [](Mailbox& m) {
                // The localized folder can only be reached through LIST and its \Sent mark.
                m.folders = { "INBOX", "[Gmail]/Gesendet", "Drafts" };
                m.marked = { "[Gmail]/Gesendet" };
            },
            after_usual({ R"(LIST "" "*")", R"(EXAMINE "[Gmail]/Gesendet")" }), nullptr },
        { "modified utf-7 name as the server wrote it",
            [](Mailbox& m) {
                // The modified UTF-7 name must go back byte for byte as the server listed it.
                m.folders = { "INBOX", "&AMk-l&AOk-ments envoy&AOk-s" };
                m.list = "* LIST (\\HasNoChildren) \"/\" INBOX\r\n* LIST (\\HasNoChildren \\Sent) \"/\" \"&AMk-l&AOk-ments envoy&AOk-s\"\r\n";
            },
            after_usual({ R"(LIST "" "*")", R"(EXAMINE "&AMk-l&AOk-ments envoy&AOk-s")" }), nullptr },
        { "name listed as a literal, sent back quoted",
            [](Mailbox& m) {
                // Listed as a 10-byte literal, the name goes back in EXAMINE as a quoted string
                // with its quotes escaped.
                m.folders = { "Sent \"old\"" };
                m.list = "* LIST (\\Sent) \"/\" {10}\r\nSent \"old\"\r\n";
            },
            after_usual({ R"(LIST "" "*")", R"(EXAMINE "Sent \"old\"")" }), nullptr },
        { "8-bit name sent back as a literal",
            [](Mailbox& m) {
                // The 8-bit name goes back as an 8-byte literal, and after the go-ahead the name
                // follows on its own line.
                m.folders = { "Envoy\xc3\xa9s" };
                m.list = "* LIST (\\Sent) \"/\" {8}\r\nEnvoy\xc3\xa9s\r\n";
            },
            after_usual({ R"(LIST "" "*")", "EXAMINE {8}", "Envoy\xc3\xa9s" }), nullptr },
        { "no sent folder: the inbox", [](Mailbox& m) { m.folders = { "INBOX", "Drafts" }; },
            after_usual({ R"(LIST "" "*")", R"(EXAMINE "INBOX")" }), nullptr },
        { "a place in the hierarchy named Sent is no folder",
            [](Mailbox& m) {
                // "Sent" is \Noselect here, so after LIST the client opens INBOX and does not try
                // Sent again.
                m.folders = { "INBOX" };
                m.list = "* LIST (\\Noselect \\HasChildren) \"/\" Sent\r\n* LIST () \"/\" INBOX\r\n";
            },
            after_usual({ R"(LIST "" "*")", R"(EXAMINE "INBOX")" }), nullptr },
        { "nothing opens", [](Mailbox& m) { m.folders = {}; }, after_usual({ R"(LIST "" "*")", R"(EXAMINE "INBOX")" }),
            "IMAP error: Could not select any folder: NO Mailbox doesn't exist: INBOX" },
        { "usual name that exists but fails",
            [](Mailbox& m) {
                // "Sent" is listed but refuses; its answer becomes the error and INBOX is never
                // tried.
                m.folders = { "INBOX" };
                m.failing = { { "Sent", "NO [UNAVAILABLE] Try later" } };
            },
            after_usual({ R"(LIST "" "*")" }), "IMAP error: Could not select any folder: NO [UNAVAILABLE] Try later" },
        { "marked usual name that failed",
            [](Mailbox& m) {
                // Sent Items is marked \Sent but already refused among the usual names, so it is
                // not examined again after LIST.
                m.folders = { "INBOX" };
                m.failing = { { "Sent Items", "NO [UNAVAILABLE] Try later" } };
                m.marked = { "Sent Items" };
            },
            after_usual({ R"(LIST "" "*")" }), "IMAP error: Could not select any folder: NO [UNAVAILABLE] Try later" },
        { "marked folder that fails",
            [](Mailbox& m) {
                m.folders = { "INBOX" };
                m.failing = { { "[Gmail]/Gesendet", "NO [SERVERBUG] Internal error" } };
                m.marked = { "[Gmail]/Gesendet" };
            },
            after_usual({ R"(LIST "" "*")", R"(EXAMINE "[Gmail]/Gesendet")" }),
            "IMAP error: Could not select any folder: NO [SERVERBUG] Internal error" },
        { "list refused",
            [](Mailbox& m) {
                // A refused LIST ends the search before INBOX is tried.
                m.folders = { "INBOX" };
                m.list_status = "NO [SERVERBUG] no list";
            },
            after_usual({ R"(LIST "" "*")" }), "IMAP error: Could not select any folder: NO [SERVERBUG] no list" },
        { "list malformed",
            [](Mailbox& m) {
                // A LIST line without a parenthesised attribute list is reported together with the
                // line.
                m.folders = { "INBOX" };
                m.list = "* LIST \\Sent\r\n";
            },
            after_usual({ R"(LIST "" "*")" }),
            "IMAP error: Could not select any folder: malformed LIST response: no attributes: * LIST \\Sent" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Mailbox mailbox;
        c.change(mailbox);
        std::vector<std::string> lines;
        auto emails = fetch(mailbox, std::nullopt, &lines);
        auto search = std::find(lines.begin(), lines.end(), "SEARCH ALL");
        // From after LOGIN up to SEARCH ALL, or to the end when no SEARCH was sent.
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, search), c.commands);
        if (c.error) {
            EXPECT_THAT(emails, testing_support::IsErrorText(app::ErrorKind::Imap, c.error));
            // The last line of a failed run is the last expected EXAMINE or LIST, so no LOGOUT
            // came after it.
            EXPECT_EQ(lines.back(), c.commands.back()); // no LOGOUT after a failure
        } else {
            ASSERT_TRUE(emails.has_value()) << emails.error().display();
            EXPECT_EQ(emails->size(), 3u);
        }
    }
}

TEST_F(ImapClientTest, FetchBatchesArePipelinedWithABound)
{
    // Ten messages in batches of two, at most three in flight. The server answers no FETCH
    // until three wait (or all that are left): a client that waits for each answer before it
    // sends the next stalls there until its inactivity limit ends the run.
    ImapOptions options;
    options.fetch_batch = 2;
    options.fetch_in_flight = 3;
    options.inactivity = std::chrono::seconds(5);
    Mailbox mailbox;
    mailbox.search = "* SEARCH 1 2 3 4 5 6 7 8 9 10\r\n";
    std::atomic<std::size_t> most = 0;
    ImapScriptServer server(m_certificate, [&](ImapPeer& peer) {
        peer.send(mailbox.greeting);
        // FETCH commands not yet answered, oldest first.
        std::deque<std::pair<std::string, std::string>> waiting; // tag and set of each FETCH
        // Ten messages in batches of two make five FETCH commands.
        std::size_t left = 5;
        while (auto line = peer.read_line()) {
            std::string tag = tag_of(*line);
            std::string rest = line->substr(std::min(line->size(), tag.size() + 1));
            if (rest == "SEARCH ALL") {
                peer.send(mailbox.search + tag + " OK done\r\n");
            } else if (rest.starts_with("FETCH ")) {
                waiting.emplace_back(tag, rest.substr(6, rest.find(' ', 6) - 6));
                // most is atomic because the script runs on the server's thread and the test reads
                // it afterwards.
                most = std::max(most.load(), waiting.size());
                // Nothing is answered until three wait, then one each time a third arrives; when
                // the fifth arrives, left is 3, so one answer brings it to 2 with two waiting, the
                // next to 1 with one waiting, and the last empties the queue.
                while (!waiting.empty() && waiting.size() >= std::min<std::size_t>(3, left)) {
                    peer.send(mailbox.fetch(waiting.front().second) + waiting.front().first + " OK done\r\n");
                    waiting.pop_front();
                    --left;
                }
            } else {
                // LOGIN, the EXAMINEs and LOGOUT all get a plain OK; LOGOUT also ends the script.
                peer.send(tag + " OK done\r\n");
                if (rest == "LOGOUT")
                    return;
            }
        }
    });
    auto emails = [&]() -> app::Result<std::vector<RawEmail>> {
        auto client = TRY(ImapClient::connect("127.0.0.1", server.port(), "ann", "pw", options));
        return std::move(client).fetch_sent(std::nullopt);
    }();
    ASSERT_TRUE(emails.has_value()) << emails.error().display();
    EXPECT_THAT(subjects(*emails), ElementsAre("s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10"));
    // Exactly three: any more would exceed fetch_in_flight.
    EXPECT_EQ(most, 3u);
}

TEST_F(ImapClientTest, Literal8MessagesAreRead)
{
    // RFC 3516: a message may come as "~{n}" and n bytes, here split across reads.
    Mailbox mailbox;
    // Each literal is preceded by "~", the literal8 form.
    mailbox.fetch = [](std::string const&) {
        std::string out;
        for (int n : { 1, 2, 3 })
            out += fmt::format("* {} FETCH (BODY[] ~{})\r\n", n, literal(message(n)));
        return out;
    };
    // Five-byte pieces split the "~{n}" markers and message texts across reads.
    mailbox.chunk = 5;
    auto emails = fetch(mailbox);
    ASSERT_TRUE(emails.has_value()) << emails.error().display();
    EXPECT_THAT(subjects(*emails), ElementsAre("s1", "s2", "s3"));
}

TEST_F(ImapClientTest, FailuresNameTheirStep)
{
    struct Case {
        char const* name;
        std::function<void(Mailbox&)> change;
        char const* prefix;
    };
    // Each prefix names the step that failed, from LOGIN through SEARCH to collecting the FETCH
    // answers.
    std::vector<Case> const cases = {
        { "login refused", [](Mailbox& m) { m.login = "NO [AUTHENTICATIONFAILED] Authentication failed."; },
            "IMAP error: Login failed: NO [AUTHENTICATIONFAILED] Authentication failed." },
        { "answer without a status", [](Mailbox& m) { m.login = ""; },
            "IMAP error: Login failed: " },
        { "search refused", [](Mailbox& m) { m.search_status = "NO busy"; }, "IMAP error: SEARCH failed: NO busy" },
        { "search garbage", [](Mailbox& m) { m.search = "* SEARCH 1 x 3\r\n"; },
            "IMAP error: SEARCH failed: malformed SEARCH response: * SEARCH 1 x 3" },
        { "fetch refused", [](Mailbox& m) { m.fetch_status = "BAD Error in IMAP command FETCH"; },
            "IMAP error: FETCH failed: BAD Error in IMAP command FETCH" },
        { "closed mid-literal",
            [](Mailbox& m) {
                // The literal announces 100 bytes, 10 follow, then the connection closes.
                m.fetch = [](std::string const&) { return std::string("* 1 FETCH (RFC822 {100}\r\n0123456789"); };
                m.close_after_fetch = true;
            },
            "IMAP error: Failed to collect messages: literal of 100 bytes, connection closed after 10" },
        { "malformed fetch", [](Mailbox& m) { m.fetch = [](std::string const&) { return std::string("* 1 FETCH (RFC822 \"open\r\n"); }; },
            "IMAP error: Failed to collect messages: malformed FETCH response 1: quoted string not closed" },
        { "absurd literal", [](Mailbox& m) { m.fetch = [](std::string const&) { return std::string("* 1 FETCH (RFC822 {99999999999}\r\n"); }; },
            "IMAP error: Failed to collect messages: malformed literal length in {99999999999}" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Mailbox mailbox;
        c.change(mailbox);
        std::vector<std::string> lines;
        auto emails = fetch(mailbox, std::nullopt, &lines);
        ASSERT_FALSE(emails.has_value());
        EXPECT_EQ(emails.error().kind(), app::ErrorKind::Imap);
        EXPECT_THAT(emails.error().display(), StartsWith(c.prefix));
        // A failed run sends no LOGOUT, and the line list may even be empty.
        EXPECT_TRUE(lines.empty() || lines.back() != "LOGOUT");
    }
}

TEST_F(ImapClientTest, EndlessAnswersHitTheCapsWithBoundedMemory)
{
    struct Case {
        char const* name;
        char const* answer; // the FETCH answer's start, followed by `filler` without end
        char const* filler;
        char const* error;
    };
    // Each answer is aimed at one cap: a quoted string that never closes hits the 16 MiB line cap,
    // the declared literal sizes exceed 256 MiB, and an endless run of empty literals passes 10000
    // in one response.
    constexpr Case kCases[] = {
        { "line without end", "* 1 FETCH (RFC822 \"", "x", "IMAP error: Failed to collect messages: response line longer than 16777216 bytes" },
        { "literal of 4 GiB", "* 1 FETCH (RFC822 {4294967295}\r\n", "x",
            "IMAP error: Failed to collect messages: literal of 4294967295 bytes is larger than the limit of 268435456 bytes" },
        { "literal just over the cap", "* 1 FETCH (RFC822 {268435457}\r\n", "x",
            "IMAP error: Failed to collect messages: literal of 268435457 bytes is larger than the limit of 268435456 bytes" },
        { "empty literals without end", "* 1 FETCH (X {0}\r\n", "x {0}\r\n",
            "IMAP error: Failed to collect messages: response with more than 10000 literals" },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        Mailbox mailbox;
        mailbox.search = "* SEARCH 1\r\n";
        // c is captured by reference; it outlives this Mailbox and the server built from it, which
        // both end within the iteration.
        mailbox.fetch = [&c](std::string const&) { return std::string(c.answer); };
        mailbox.endless_after_fetch = c.filler;
        // Resetting the high-water mark makes VmHWM after the run this case's peak; if the reset
        // or a reading fails, only the error text is checked.
        bool measured = testing_support::reset_peak_resident();
        auto before = testing_support::resident_bytes("VmRSS:");
        auto emails = fetch(mailbox);
        auto peak = testing_support::resident_bytes("VmHWM:");
        EXPECT_THAT(emails, testing_support::IsErrorText(app::ErrorKind::Imap, c.error));
        if (measured && before && peak) {
            // While the server floods up to 1 GiB the client may grow by less than 128 MiB; a peak
            // below the earlier reading counts as no growth.
            EXPECT_LT(*peak - std::min(*peak, *before), std::uint64_t { 128 } << 20) << "resident memory grew with the server's bytes";
        }
    }
}

TEST_F(ImapClientTest, LargeMessagesAreMappedAsTheyArrive)
{
    // Six messages, each a short text and a 24 MiB attachment: the records keep only the text,
    // so while the answer comes in the client holds about one message at a time, not all six.
    constexpr std::size_t kAttachment = std::size_t { 24 } << 20;
    constexpr int kMessages = 6;
    std::string block;
    // Lines of 76 'Q's and CRLF, 78 bytes each, repeated until past 1 MiB: 13444 lines, 1048632
    // bytes.
    while (block.size() < (std::size_t { 1 } << 20))
        block += std::string(76, 'Q') + "\r\n";
    auto head = [](int n) {
        // Odd messages use bare line feeds, so both ways of reading a message are crossed.
        std::string eol = n % 2 ? "\n" : "\r\n";
        return fmt::format("From: Ann <ann@example.com>{0}Subject: big {1}{0}MIME-Version: 1.0{0}"
                           "Content-Type: multipart/mixed; boundary=\"b\"{0}{0}--b{0}Content-Type: text/plain{0}{0}"
                           "body {1}{0}--b{0}Content-Type: application/octet-stream{0}Content-Transfer-Encoding: base64{0}"
                           "Content-Disposition: attachment{0}{0}",
            eol, n);
    };
    std::string const tail = "\r\n--b--\r\n";
    std::uint64_t baseline = testing_support::live_heap_bytes();
    std::atomic<std::uint64_t> peak = baseline;
    // Called on the server's thread while it sends, so peak is atomic; the compare-exchange raises
    // peak to now unless another sample already went higher, and a failed exchange reloads seen
    // before the next try.
    auto sample = [&] {
        std::uint64_t now = testing_support::live_heap_bytes();
        for (std::uint64_t seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
        }
    };
    Mailbox mailbox;
    mailbox.search = "* SEARCH 1 2 3 4 5 6\r\n";
    mailbox.write_fetch = [&](ImapPeer& peer, std::string const&) {
        // 24 MiB divided by a block just over 1 MiB gives 23 blocks per attachment.
        std::size_t blocks = kAttachment / block.size();
        for (int n = 1; n <= kMessages; ++n) {
            std::string start = head(n);
            // The literal's size counts head, blocks and tail together and goes out before any
            // attachment byte; the rest follows in separate writes.
            peer.send(fmt::format("* {} FETCH (RFC822 {{{}}}\r\n{}", n, start.size() + blocks * block.size() + tail.size(), start));
            for (std::size_t i = 0; i < blocks; ++i) {
                peer.send(block);
                sample();
            }
            // The closing parenthesis ends the FETCH item after the literal.
            peer.send(tail + ")\r\n");
            sample();
        }
    };
    auto emails = fetch(mailbox);
    // One more sample after the client has returned.
    sample();
    ASSERT_TRUE(emails.has_value()) << emails.error().display();
    EXPECT_THAT(subjects(*emails), ElementsAre("big 1", "big 2", "big 3", "big 4", "big 5", "big 6"));
    // The body kept is the text part.
    EXPECT_EQ(emails->back().body, "body 6");
    // One message in flight with its copy for the MIME parser is twice its size; all six
    // held until the last has come would be more than five times.
    EXPECT_LT(peak - baseline, 3 * kAttachment) << "the client held the messages' texts";
}

TEST_F(ImapClientTest, OnlyRequestedNumbersAreKeptOnce)
{
    Mailbox mailbox;
    mailbox.search = "* SEARCH 1 2 3 4 5\r\n";
    // Asked for 4 and 5: the server answers for every message, repeats one, and sends a flag
    // update for 4 before its text.
    mailbox.fetch = [](std::string const&) {
        std::string out = "* 4 FETCH (FLAGS (\\Seen))\r\n";
        // 4 and 5 each come twice and 1, 2, 3 and 9 were not asked for at all.
        for (int n : { 1, 2, 4, 3, 5, 4, 5, 9 })
            out += fmt::format("* {} FETCH (RFC822 {})\r\n", n, literal(message(n)));
        return out;
    };
    std::vector<std::string> lines;
    // A limit of 2 asks for 4 and 5, the two highest of five.
    auto emails = fetch(mailbox, 2, &lines);
    ASSERT_TRUE(emails.has_value()) << emails.error().display();
    EXPECT_THAT(subjects(*emails), ElementsAre("s4", "s5"));
    // After LOGIN, the two EXAMINEs and SEARCH ALL, the FETCH is the fifth line.
    EXPECT_EQ(lines[4], "FETCH 4,5 BODY.PEEK[]");
}

TEST_F(ImapClientTest, LogoutOutcomeIsIgnored)
{
    // A tagged NO, nothing at all, and an untagged BYE without a tagged status: none may turn a
    // finished fetch into an error.
    for (char const* logout : { "{} NO not now\r\n", "", "* BYE\r\n" }) {
        SCOPED_TRACE(logout);
        Mailbox mailbox;
        mailbox.logout = logout;
        auto emails = fetch(mailbox);
        ASSERT_TRUE(emails.has_value()) << emails.error().display();
        EXPECT_EQ(emails->size(), 3u);
    }
}

TEST_F(ImapClientTest, CredentialsAreQuotedAndLineBreaksAndNulRefused)
{
    ImapScriptServer server(m_certificate, serve(Mailbox {}));
    // A backslash in the user and a quote and trailing backslash in the password, all of which
    // need escaping in a quoted string.
    auto client = ImapClient::connect("127.0.0.1", server.port(), "a\\b@example.com", "p\"w\\");
    ASSERT_TRUE(client.has_value()) << client.error().display();
    client = std::unexpected(app::AppError(app::ErrorKind::Imap, "dropped")); // closes without LOGOUT
    using namespace std::string_view_literals;
    // An LF, CR or NUL in either field must be refused, with the error reported as a failed login.
    for (auto [user, password] : { std::pair { "ann"sv, "p\nw"sv }, std::pair { "a\rb"sv, "pw"sv }, std::pair { "ann"sv, "p\0w"sv },
             std::pair { "a\0"sv, "pw"sv } }) {
        auto refused = ImapClient::connect("127.0.0.1", server.port(), user, password);
        ASSERT_FALSE(refused.has_value());
        EXPECT_THAT(refused.error().display(), StartsWith("IMAP error: Login failed: "));
    }
    EXPECT_THAT(commands(server.lines()), ElementsAre(R"(LOGIN "a\\b@example.com" "p\"w\\")"));
}

TEST_F(ImapClientTest, Xoauth2)
{
    struct Case {
        char const* name;
        char const* challenge;
        char const* answer;
        char const* error; // prefix; nullptr: success
        std::size_t lines; // client lines up to the answer
    };
    // lines is 1 when the server answers at once, and 2 when the client answered a challenge with
    // an empty line; after a malformed challenge the client fails without sending that answer.
    constexpr Case kCases[] = {
        { "accepted", "", "OK Logged in", nullptr, 1 },
        { "refused after an error challenge", "+ eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiYmVhcmVyIiwic2NvcGUiOiJtYWlsIn0=\r\n",
            "NO [AUTHENTICATIONFAILED] Authentication failed.",
            "IMAP error: XOAUTH2 auth failed: NO [AUTHENTICATIONFAILED] Authentication failed.", 2 },
        { "empty challenge", "+ \r\n", "OK Logged in", nullptr, 2 },
        { "malformed challenge", "+ not base64!\r\n", "OK", "IMAP error: XOAUTH2 auth failed: the server's challenge is not base64", 1 },
        { "bad", "", "BAD no", "IMAP error: XOAUTH2 auth failed: BAD no", 1 },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        Mailbox mailbox;
        mailbox.challenge = c.challenge;
        mailbox.authenticate = c.answer;
        ImapScriptServer server(m_certificate, serve(mailbox));
        auto client = ImapClient::connect_oauth2("127.0.0.1", server.port(), "ann@example.com", "tok");
        if (c.error) {
            ASSERT_FALSE(client.has_value());
            EXPECT_THAT(client.error().display(), StartsWith(c.error));
        } else {
            ASSERT_TRUE(client.has_value()) << client.error().display();
            // A successful login must also carry a fetch through to its end.
            auto emails = std::move(*client).fetch_sent(1);
            ASSERT_TRUE(emails.has_value()) << emails.error().display();
        }
        auto lines = commands(server.lines());
        // Every case starts with the same initial response, sent with the AUTHENTICATE command
        // itself.
        ASSERT_GE(lines.size(), c.lines);
        // base64("user=ann@example.com\x01" "auth=Bearer tok\x01\x01")
        EXPECT_EQ(lines[0], "AUTHENTICATE XOAUTH2 dXNlcj1hbm5AZXhhbXBsZS5jb20BYXV0aD1CZWFyZXIgdG9rAQE=");
        if (c.lines == 2) {
            // The client's answer to a challenge is an empty line.
            EXPECT_EQ(lines[1], "");
        }
    }
}

TEST_F(ImapClientTest, SilentServerHitsTheInactivityLimit)
{
    ImapScriptServer server(m_certificate, [](ImapPeer& peer) {
        peer.send("* OK ready\r\n");
        // Takes the LOGIN line and never answers it.
        peer.read_line();
        peer.read_line(); // waits for the client to give up
    });
    ImapOptions options;
    // 200 ms with no byte from the server ends the read, and that time appears in the message.
    options.inactivity = std::chrono::milliseconds(200);
    auto client = ImapClient::connect("127.0.0.1", server.port(), "ann", "pw", options);
    ASSERT_FALSE(client.has_value());
    EXPECT_THAT(client.error().display(), StartsWith("IMAP error: Login failed: read: no data from the server for 200 ms"));
}

TEST_F(ImapClientTest, TransportFailures)
{
    testing_support::PlainGreetingServer plain;
    auto other = testing_support::make_test_certificate(m_folder.path(), "IP:127.0.0.1", "other");
    auto named = testing_support::make_test_certificate(m_folder.path(), "DNS:mail.example.test", "named");
    ImapScriptServer trusted(m_certificate, serve(Mailbox {}));
    ImapScriptServer wrong_name(named, serve(Mailbox {}));
    // The port of a server destroyed before any case runs, so connecting there is expected to be
    // refused.
    std::uint16_t closed_port = [] {
        testing_support::PlainGreetingServer gone;
        return gone.port();
    }();

    struct Case {
        char const* name;
        char const* host;
        std::uint16_t port;
        std::string trust;
        char const* prefix; // nullptr: logs in
    };
    std::vector<Case> const cases = {
        { "by name", "localhost", trusted.port(), m_certificate.certificate, nullptr },
        { "refused", "127.0.0.1", closed_port, m_certificate.certificate, "IMAP error: TCP connection failed: " },
        { "plain server", "127.0.0.1", plain.port(), m_certificate.certificate, "IMAP error: TLS handshake failed: " },
        { "untrusted", "127.0.0.1", trusted.port(), other.certificate,
            "IMAP error: TLS handshake failed: certificate verification failed: " },
        { "ip not in the certificate", "127.0.0.1", wrong_name.port(), named.certificate,
            "IMAP error: TLS handshake failed: certificate verification failed: " },
        { "name not in the certificate", "localhost", wrong_name.port(), named.certificate,
            "IMAP error: TLS handshake failed: certificate verification failed: " },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets SSL_CERT_FILE for its own scope, choosing which certificate the client
        // trusts in that case.
        testing_support::ScopedEnvironment trust("SSL_CERT_FILE", c.trust);
        auto client = ImapClient::connect(c.host, c.port, "ann", "pw");
        if (!c.prefix) {
            EXPECT_TRUE(client.has_value()) << client.error().display();
            continue;
        }
        ASSERT_FALSE(client.has_value());
        EXPECT_THAT(client.error().display(), StartsWith(c.prefix));
    }
}

TEST(ImapWire, PiecesOfTheProtocol)
{
    // Quotes and backslashes are escaped inside the quotes; an empty name still gets its pair of
    // quotes.
    EXPECT_EQ(pipeline::imap_quoted(R"(a"b\c)"), R"("a\"b\\c")");
    EXPECT_EQ(pipeline::imap_quoted(""), R"("")");
    EXPECT_EQ(pipeline::xoauth2_initial_response("u", "t"), std::string("user=u\x01" "auth=Bearer t\x01\x01"));
    // Duplicates are dropped and the rest sorted; a limit of 2 keeps the two highest, 5 and 9.
    EXPECT_THAT(pipeline::newest_messages({ 9, 3, 5, 3 }, std::nullopt), ElementsAre(3, 5, 9));
    EXPECT_THAT(pipeline::newest_messages({ 9, 3, 5 }, 2), ElementsAre(5, 9));
    // Numbers are grouped in order, at most two per set, with no ranges and no regard for gaps: 3
    // and 7 share a set.
    EXPECT_THAT(pipeline::sequence_sets({ 1, 2, 3, 7, 8 }, 2), ElementsAre("1,2", "3,7", "8"));
    // No numbers give no sets, so no FETCH is sent.
    EXPECT_TRUE(pipeline::sequence_sets({}, 500).empty());
}
