// The model commands through build/vestriel-cmd, against a model hub on loopback.

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/json_writer.hpp"
#include "support/model_hub_fake.hpp"
#include "support/vestriel_cmd.hpp"

using testing_support::ModelHubFake;
TEST(ModelCommandsCmd, DownloadsWithEventsAndReportsStatus)
{
    testing_support::CommandHome home;
    ModelHubFake hub;
    hub.serve(testing_support::kNerModelPath, ModelHubFake::redirect("/cdn/ner"));
    hub.serve("/cdn/ner", ModelHubFake::chunked({ "abc", "defg" }));
    hub.serve(testing_support::kNerTokenizerPath, ModelHubFake::file("{}"));

    auto lines = home.run("check_ner_model_status\ndownload_ner_model\ncheck_ner_model_status\ndownload_model\n", { { "VESTRIEL_MODEL_HUB", hub.base_url() } });
    std::string folder = (home.folder() / "data/com.vestriel.app/models/ner").string();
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
