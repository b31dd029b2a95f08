// ingest_mbox through build/vestriel-cmd, the way outside checks run it.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "pipeline/email.hpp"
#include "platform/json.hpp"

TEST(VestrielCmd, IngestMboxRepliesWithTheRecords)
{
    char pattern[] = "/tmp/vestriel-mbox-cmd-XXXXXX";
    std::filesystem::path home = mkdtemp(pattern);
    std::ofstream(home / "input") << "ingest_mbox {\"path\":\"" VESTRIEL_SOURCE_DIR "/tests/fixtures/mbox/sent.mbox\"}\n"
                                  << "ingest_mbox {\"path\":\"" << (home / "missing.mbox").string() << "\"}\n";
    std::string command = "env -u XDG_DATA_HOME HOME=" + home.string() + " " VESTRIEL_BINARY_DIR "/vestriel-cmd < "
        + (home / "input").string();
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    EXPECT_EQ(pclose(pipe), 0);
    std::filesystem::remove_all(home);

    auto newline = output.find('\n');
    ASSERT_NE(newline, std::string::npos);
    std::string first = output.substr(0, newline);
    ASSERT_TRUE(first.starts_with("ok ")) << first;
    auto value = platform::json::parse_strict(std::string_view(first).substr(3));
    ASSERT_TRUE(value);
    auto emails = pipeline::read_raw_emails(*value);
    ASSERT_TRUE(emails);
    ASSERT_EQ(emails->size(), 3u);
    EXPECT_EQ((*emails)[0].to, (std::vector<std::string> { "bob@example.org", "carol@example.org" }));
    EXPECT_EQ(output.substr(newline + 1), "err \"IO error: No such file or directory\"\n");
}
