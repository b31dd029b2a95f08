// ingest_mbox through build/vestriel-cmd, the way outside checks run it.

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/email.hpp"
#include "platform/json.hpp"
#include "support/vestriel_cmd.hpp"

// Runs two ingest_mbox commands in one process: a fixture mbox from the source tree, then a path
// inside the fresh home that nothing has created. Each command gets one reply line, "ok " with
// JSON or "err " with a quoted message.
TEST(VestrielCmd, IngestMboxRepliesWithTheRecords)
{
    testing_support::CommandHome home;
    auto lines = home.run("ingest_mbox {\"path\":\"" VESTRIEL_SOURCE_DIR "/tests/fixtures/mbox/sent.mbox\"}\n"
                          "ingest_mbox {\"path\":\"" + (home.folder() / "missing.mbox").string() + "\"}\n",
        {});
    ASSERT_EQ(lines.size(), 2u);
    ASSERT_TRUE(lines[0].starts_with("ok ")) << lines[0];
    // substr(3) drops the "ok " prefix so that only the JSON payload reaches the strict parser.
    auto value = platform::json::parse_strict(std::string_view(lines[0]).substr(3));
    ASSERT_TRUE(value);
    auto emails = pipeline::read_raw_emails(*value);
    ASSERT_TRUE(emails);
    // The fixture holds three messages, and the first of them has two recipients.
    ASSERT_EQ(emails->size(), 3u);
    EXPECT_EQ((*emails)[0].to, (std::vector<std::string> { "bob@example.org", "carol@example.org" }));
    // A missing file is an error reply rather than an empty list, and it does not stop the process
    // from answering later lines.
    EXPECT_EQ(lines[1], "err \"IO error: No such file or directory\"");
}

TEST(VestrielCmd, IngestMboxMendsOddMailAndRefusesEndlessPaths)
{
    testing_support::CommandHome home;
    std::string mbox = (home.folder() / "odd.mbox").string();
    // Each header line of this one-message mbox is malformed in its own way: an address with no
    // angle brackets, a subject split into two encoded words, a second Subject line, a Date with a
    // comment and stray spaces, and a Message-ID with two @ signs.
    std::ofstream(mbox, std::ios::binary) << "From a\n"
                                             "From: Big Bug bb@bug.com\n"
                                             "Subject: =?utf-8?b?YWJjZA==?= =?utf-8?b?ZGVm?=\n"
                                             "Subject: later\n"
                                             "Date: Fri, 21 Nov 1997 09(comment): 55 : 06 -0600\n"
                                             "Message-ID: <a@b@example.org>\n"
                                             "\n"
                                             "body\n";
    // The second path is a device that never reaches end of file. The third is the same file name
    // with a NUL byte and an "x" appended; std::string("\0x", 2) is needed because a plain literal
    // would stop at the NUL.
    auto lines = home.run("ingest_mbox {\"path\":" + platform::json::quote(mbox) + "}\n"
                              "ingest_mbox {\"path\":\"/dev/zero\"}\n"
                              "ingest_mbox {\"path\":" + platform::json::quote(mbox + std::string("\0x", 2)) + "}\n",
        {});
    ASSERT_EQ(lines.size(), 3u);
    ASSERT_TRUE(lines[0].starts_with("ok ")) << lines[0];
    auto value = platform::json::parse_strict(std::string_view(lines[0]).substr(3));
    ASSERT_TRUE(value);
    auto emails = pipeline::read_raw_emails(*value);
    ASSERT_TRUE(emails);
    ASSERT_EQ(emails->size(), 1u);
    auto const& email = emails->front();
    EXPECT_EQ(email.from, "bb@bug.com");
    // The expected subject joins the two encoded words with no space between them, and it ignores
    // the later Subject line.
    EXPECT_EQ(email.subject, "abcddef");
    // The date comes back in ISO 8601 form with a numeric offset; the comment and spaces are gone.
    EXPECT_EQ(email.date, "1997-11-21T09:55:06-06:00");
    EXPECT_EQ(email.message_id, "a@b@example.org");
    // /dev/zero is refused before any reading starts, so the command cannot loop forever.
    EXPECT_EQ(lines[1], "err \"IO error: Not a regular file\"");
    EXPECT_EQ(lines[2], "err \"IO error: Path contains a NUL character\"");
}
