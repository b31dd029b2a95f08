// Drives build/vestriel-cmd as a separate process, the way outside checks do.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/vestriel_cmd.hpp"

namespace {

// vestriel-cmd in an empty home, so no config applies; the run itself checks the exit status.
std::vector<std::string> run_cmd(std::string const& input)
{
    // Each call uses a fresh home, and therefore a fresh process with no saved state.
    return testing_support::CommandHome().run(input, {});
}

}

// Seven input lines give six replies. Command names are case-sensitive, a blank line gets no
// reply, and bad arguments are rejected ("rej") without stopping the process.
TEST(VestrielCmd, AnswersEachLine)
{
    auto lines = run_cmd(
        "get_app_config\n"
        "Scrub_emails\n"
        "\n"
        "set_raw_emails {\"emails\":[{\"id\":\"1\",\"from\":\"\",\"to\":[],\"cc\":[],\"subject\":\"\",\"date\":\"\",\"body\":\"\",\"message_id\":\"\"}]}\n"
        "update_settings {\"nerEnabled\":\"yes\"}\n"
        "get_app_config {not json\n"
        "scrub_emails\n");
    // The first reply shows the defaults an empty home produces.
    std::vector<std::string> const expected = {
        R"(ok {"backend_mode":"pod","api_url":"http://localhost:8000/api/v1","runpod_endpoint_id":null,"runpod_api_key":null,"api_key":null,"org_name":null,"org_subtitle":null})",
        "rej unknown command \"Scrub_emails\"",
        "ok 1",
        "rej invalid args `nerEnabled` for command `update_settings`: invalid type: string \"yes\", expected a boolean",
    };
    ASSERT_GE(lines.size(), 6u);
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(lines[i], expected[i]);
    // The parser's message for malformed JSON varies, so only the prefix is checked.
    EXPECT_TRUE(lines[4].starts_with("rej invalid arguments for command `get_app_config`: ")) << lines[4];
    EXPECT_TRUE(lines[5].starts_with(R"(ok [{"id":")")) << lines[5];
    // Each scrubbed record gets its own id and keeps the ingested message's id as original_id.
    EXPECT_NE(lines[5].find(R"("original_id":"1")"), std::string::npos) << lines[5];
}

// A leading "&" starts a command without waiting for it, so replies can arrive in any order. The
// test therefore counts reply kinds instead of checking positions.
TEST(VestrielCmd, AmpersandDoesNotWaitButEveryReplyArrives)
{
    auto lines = run_cmd("&scrub_emails\n&scrub_emails\nget_app_config\n");
    ASSERT_EQ(lines.size(), 3u);
    int errors = 0;
    for (auto const& line : lines)
        errors += line.starts_with("err ");
    // Both scrubs fail because no emails were ingested, and get_app_config still succeeds.
    EXPECT_EQ(errors, 2);
}
