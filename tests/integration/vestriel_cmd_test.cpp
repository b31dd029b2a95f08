// Drives build/vestriel-cmd as a separate process, the way outside checks do.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct CmdRun {
    int status;
    std::vector<std::string> lines;
};

// Runs vestriel-cmd with `input` on standard input and an empty home, so no config applies.
CmdRun run_cmd(std::string const& input)
{
    char pattern[] = "/tmp/vestriel-cmd-test-XXXXXX";
    std::filesystem::path home = mkdtemp(pattern);
    std::ofstream(home / "input") << input;
    std::string command = "env -u XDG_DATA_HOME HOME=" + home.string() + " " VESTRIEL_BINARY_DIR "/vestriel-cmd < " + (home / "input").string();
    FILE* pipe = popen(command.c_str(), "r");
    CmdRun run { -1, {} };
    if (!pipe)
        return run;
    std::string line;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        line += buffer;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            run.lines.push_back(line);
            line.clear();
        }
    }
    run.status = pclose(pipe);
    std::filesystem::remove_all(home);
    return run;
}

}

TEST(VestrielCmd, AnswersEachLine)
{
    CmdRun run = run_cmd(
        "get_app_config\n"
        "Scrub_emails\n"
        "\n"
        "set_raw_emails {\"emails\":[{\"id\":\"1\",\"from\":\"\",\"to\":[],\"cc\":[],\"subject\":\"\",\"date\":\"\",\"body\":\"\",\"message_id\":\"\"}]}\n"
        "update_settings {\"nerEnabled\":\"yes\"}\n"
        "get_app_config {not json\n"
        "scrub_emails\n");
    EXPECT_EQ(run.status, 0);
    std::vector<std::string> const expected = {
        R"(ok {"backend_mode":"pod","api_url":"http://localhost:8000/api/v1","runpod_endpoint_id":null,"runpod_api_key":null,"api_key":null,"org_name":null,"org_subtitle":null})",
        "rej unknown command \"Scrub_emails\"",
        "ok 1",
        "rej invalid args `nerEnabled` for command `update_settings`: invalid type: string \"yes\", expected a boolean",
    };
    ASSERT_GE(run.lines.size(), 6u);
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(run.lines[i], expected[i]);
    EXPECT_TRUE(run.lines[4].starts_with("rej invalid arguments for command `get_app_config`: ")) << run.lines[4];
    EXPECT_TRUE(run.lines[5].starts_with(R"(ok [{"id":")")) << run.lines[5];
    EXPECT_NE(run.lines[5].find(R"("original_id":"1")"), std::string::npos) << run.lines[5];
}

TEST(VestrielCmd, AmpersandDoesNotWaitButEveryReplyArrives)
{
    CmdRun run = run_cmd("&scrub_emails\n&scrub_emails\nget_app_config\n");
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.lines.size(), 3u);
    int errors = 0;
    for (auto const& line : run.lines)
        errors += line.starts_with("err ");
    EXPECT_EQ(errors, 2);
}
