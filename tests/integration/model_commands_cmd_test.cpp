// The model commands through build/vestriel-cmd, against a model hub on loopback.

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/json_writer.hpp"
#include "support/model_hub_fake.hpp"
#include "support/vestriel_cmd.hpp"

using testing_support::ModelHubFake;
// The fake hub serves the NER model through a redirect to a chunked response with no length, and
// the tokenizer as a plain file. The embedding model's path is not served, so the hub answers it
// with 404.
TEST(ModelCommandsCmd, DownloadsWithEventsAndReportsStatus)
{
    testing_support::CommandHome home;
    ModelHubFake hub;
    hub.serve(testing_support::kNerModelPath, ModelHubFake::redirect("/cdn/ner"));
    std::string const& model = testing_support::fixture_model();
    std::string const& tokenizer = testing_support::fixture_tokenizer();
    hub.serve("/cdn/ner", ModelHubFake::chunked({ model.substr(0, 1000), model.substr(1000) }));
    hub.serve(testing_support::kNerTokenizerPath, ModelHubFake::file(tokenizer));

    // VESTRIEL_MODEL_HUB points the command at the fake hub. The first status check runs before
    // any download, and the last command asks for a model the hub lacks.
    auto lines = home.run("check_ner_model_status\ndownload_ner_model\ncheck_ner_model_status\ndownload_model\n", { { "VESTRIEL_MODEL_HUB", hub.base_url() } });
    std::string folder = (home.folder() / "data/com.vestriel.app/models/ner").string();
    // At least six lines are needed: two status replies, at least one event per file, the download
    // reply and the failure.
    ASSERT_GE(lines.size(), 6u);
    // Even before a download, the status reply reports the folder the model would go to.
    EXPECT_EQ(lines.front(), R"(ok {"downloaded":false,"model_path":)" + platform::json::quote(folder) + "}");

    // Events of the first file count up to its size with no length announced; the second
    // file's events start again and carry its announced length.
    std::string const tokenizer_total = fmt::format("\"total\":{}}}", tokenizer.size());
    std::size_t at = 1;
    // This loop skips the model's progress events and stops at the first event that carries the
    // tokenizer's announced total.
    while (at < lines.size() && lines[at].starts_with("event ner-model-download-progress ") && !lines[at].ends_with(tokenizer_total))
        ++at;
    ASSERT_GT(at, 1u);
    // The model's last event reports the whole file, with total equal to downloaded.
    EXPECT_EQ(lines[at - 1], fmt::format(R"(event ner-model-download-progress {{"downloaded":{0},"total":{0}}})", model.size()));
    while (at < lines.size() && lines[at].starts_with("event ner-model-download-progress ") && lines[at].ends_with(tokenizer_total))
        ++at;
    // Three replies must follow the tokenizer's events: the download result, the second status and
    // the failed download_model.
    ASSERT_LT(at + 2, lines.size());
    EXPECT_EQ(lines[at - 1], fmt::format(R"(event ner-model-download-progress {{"downloaded":{0},"total":{0}}})", tokenizer.size()));
    // Stepping back to the last event makes the offsets below point at the replies that follow it.
    --at;
    EXPECT_EQ(lines[at + 1], "ok " + platform::json::quote(folder));
    EXPECT_EQ(lines[at + 2], R"(ok {"downloaded":true,"model_path":)" + platform::json::quote(folder) + "}");
    // The error nests the "Model download error" prefix twice. The URL is the hub's base_url
    // followed by the embedding path.
    EXPECT_EQ(lines[at + 3], "err \"Model download error: Model download failed: Model download error: HTTP error for " + hub.base_url()
            + testing_support::kEmbeddingModelPath + ": The requested URL returned error: 404\"");
    // No output comes after the failed download_model.
    EXPECT_EQ(lines.size(), at + 4);
}
