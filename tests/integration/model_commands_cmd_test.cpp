// The model commands through build/vestriel-cmd, against a model hub on loopback.

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/json_writer.hpp"
#include "support/model_hub_fake.hpp"
#include "support/temp_folder.hpp"

using testing_support::ModelHubFake;
namespace fs = std::filesystem;

namespace {

// Runs vestriel-cmd with `input`, the home `home` and the hub `hub`; its output lines.
std::vector<std::string> run_cmd(fs::path const& home, std::string const& hub, std::string const& input)
{
    std::ofstream(home / "input") << input;
    std::string command = "env -u XDG_DATA_HOME HOME=" + home.string() + " VESTRIEL_MODEL_HUB=" + hub + " "
        VESTRIEL_BINARY_DIR "/vestriel-cmd < " + (home / "input").string();
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return lines;
    std::string line;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        line += buffer;
        if (line.ends_with('\n')) {
            line.pop_back();
            lines.push_back(line);
            line.clear();
        }
    }
    EXPECT_EQ(pclose(pipe), 0);
    return lines;
}

}

TEST(ModelCommandsCmd, DownloadsWithEventsAndReportsStatus)
{
    testing_support::TempFolder home;
    ModelHubFake hub;
    hub.serve(testing_support::kNerModelPath, ModelHubFake::redirect("/cdn/ner"));
    hub.serve("/cdn/ner", ModelHubFake::chunked({ "abc", "defg" }));
    hub.serve(testing_support::kNerTokenizerPath, ModelHubFake::file("{}"));

    auto lines = run_cmd(home.path(), hub.base_url(), "check_ner_model_status\ndownload_ner_model\ncheck_ner_model_status\ndownload_model\n");
    std::string folder = (home.path() / ".local/share/com.vestriel.app/models/ner").string();
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines.front(), R"(ok {"downloaded":false,"model_path":)" + platform::json::quote(folder) + "}");

    // Events of the first file count up to 7 with no length announced; the second file's
    // one piece starts again and carries its announced length.
    std::size_t at = 1;
    while (at < lines.size() && lines[at].starts_with("event ner-model-download-progress ") && lines[at].find("\"total\":2}") == std::string::npos)
        ++at;
    ASSERT_GT(at, 1u);
    EXPECT_EQ(lines[at - 1], R"(event ner-model-download-progress {"downloaded":7,"total":7})");
    ASSERT_LT(at + 3, lines.size());
    EXPECT_EQ(lines[at], R"(event ner-model-download-progress {"downloaded":2,"total":2})");
    EXPECT_EQ(lines[at + 1], "ok " + platform::json::quote(folder));
    EXPECT_EQ(lines[at + 2], R"(ok {"downloaded":true,"model_path":)" + platform::json::quote(folder) + "}");
    EXPECT_EQ(lines[at + 3], "err \"Model download error: Model download failed: Model download error: HTTP error for " + hub.base_url()
            + testing_support::kEmbeddingModelPath + ": The requested URL returned error: 404\"");
    EXPECT_EQ(lines.size(), at + 4);
}
