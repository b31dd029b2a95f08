// ingest_mbox through build/vestriel-cmd, the way outside checks run it.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/email.hpp"
#include "platform/json.hpp"
#include "support/vestriel_cmd.hpp"

TEST(VestrielCmd, IngestMboxRepliesWithTheRecords)
{
    testing_support::CommandHome home;
    auto lines = home.run("ingest_mbox {\"path\":\"" VESTRIEL_SOURCE_DIR "/tests/fixtures/mbox/sent.mbox\"}\n"
                          "ingest_mbox {\"path\":\"" + (home.folder() / "missing.mbox").string() + "\"}\n",
        {});
    ASSERT_EQ(lines.size(), 2u);
    ASSERT_TRUE(lines[0].starts_with("ok ")) << lines[0];
    auto value = platform::json::parse_strict(std::string_view(lines[0]).substr(3));
    ASSERT_TRUE(value);
    auto emails = pipeline::read_raw_emails(*value);
    ASSERT_TRUE(emails);
    ASSERT_EQ(emails->size(), 3u);
    EXPECT_EQ((*emails)[0].to, (std::vector<std::string> { "bob@example.org", "carol@example.org" }));
    EXPECT_EQ(lines[1], "err \"IO error: No such file or directory\"");
}
