// connect_imap's effects on the state: nothing before the list is complete, the intake ending after.

#include <gtest/gtest.h>

#include "platform/json_writer.hpp"
#include "support/harness.hpp"
#include "support/imap_script_server.hpp"
#include "support/temp_folder.hpp"

using app::Reply;
using testing_support::Backend;
using testing_support::ImapPeer;
using testing_support::ImapScriptServer;
using testing_support::tag_of;

namespace {

// Logs in, opens the first folder (or lists "Sent" when `examine_answer` refuses it), finds one
// message; `search_answer` ends SEARCH.
ImapScriptServer::Script one_message(std::string search_answer, std::string examine_answer)
{
    return [search_answer, examine_answer](ImapPeer& peer) {
        peer.send("* OK ready\r\n");
        while (auto line = peer.read_line()) {
            std::string tag = tag_of(*line);
            if (line->find(" EXAMINE ") != std::string::npos) {
                peer.send(tag + " " + examine_answer + "\r\n");
            } else if (line->find(" LIST ") != std::string::npos) {
                peer.send("* LIST () \"/\" Sent\r\n" + tag + " OK done\r\n");
            } else if (line->find(" SEARCH ") != std::string::npos) {
                peer.send("* SEARCH 1\r\n" + tag + " " + search_answer + "\r\n");
            } else if (line->find(" FETCH ") != std::string::npos) {
                peer.send("* 1 FETCH (RFC822 {25}\r\nSubject: fresh\r\n\r\nhello\r\n)\r\n" + tag + " OK done\r\n");
            } else {
                peer.send(tag + " OK done\r\n");
                if (line->ends_with(" LOGOUT"))
                    return;
            }
        }
    };
}

pipeline::ScrubbedEmail scrubbed(std::string id) { return { id, id, "", {}, {}, "", "", "", {}, true }; }

}

TEST(ConnectImap, StateChangesOnlyOnceTheListIsComplete)
{
    testing_support::TempFolder folder;
    auto certificate = testing_support::make_test_certificate(folder.path());
    testing_support::ScopedEnvironment trust("SSL_CERT_FILE", certificate.certificate.string());
    struct Case {
        char const* name;
        char const* examine_answer;
        char const* search_answer;
        char const* error; // nullptr: success
    };
    constexpr Case kCases[] = {
        { "search refused", "OK done", "NO busy", "IMAP error: IMAP fetch failed: IMAP error: SEARCH failed: NO busy" },
        { "sent folder unavailable", "NO [UNAVAILABLE] try later", "OK done",
            "IMAP error: IMAP fetch failed: IMAP error: Could not select any folder: NO [UNAVAILABLE] try later" },
        { "fetched", "OK done", "OK done", nullptr },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        ImapScriptServer server(certificate, one_message(c.search_answer, c.examine_answer));
        Backend backend;
        backend.state().raw_emails.replace({ { "old", "", {}, {}, "old", "", "", "" } });
        backend.state().scrubbed_emails.replace({ scrubbed("s") });
        backend.state().email_classifications.replace({ { "work", 0.1f, 0.6f, 0.5f } });
        Reply reply = backend.call("connect_imap",
            fmt::format(R"({{"host":"127.0.0.1","port":{},"username":"u","password":"p"}})", server.port()));
        auto raw = backend.state().raw_emails.copy();
        ASSERT_EQ(raw.size(), 1u);
        EXPECT_EQ(backend.state().email_classifications.copy().size(), 1u);
        if (c.error) {
            EXPECT_EQ(reply, (Reply { Reply::Kind::Error, c.error }));
            EXPECT_EQ(raw[0].id, "old");
            EXPECT_EQ(backend.state().scrubbed_emails.copy().size(), 1u);
            continue;
        }
        EXPECT_EQ(reply.kind, Reply::Kind::Ok) << reply.text;
        EXPECT_EQ(raw[0].subject, "fresh");
        EXPECT_EQ(reply.text, platform::json::to_json_text(raw));
        EXPECT_TRUE(backend.state().scrubbed_emails.copy().empty());
    }
}
