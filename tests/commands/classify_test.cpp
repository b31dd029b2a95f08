// classify_emails on a fresh data folder, with the tiny fixture embedder where a model is needed.

#include <filesystem>

#include <gtest/gtest.h>

#include "pipeline/embedder.hpp"
#include "support/harness.hpp"
#include "support/temp_folder.hpp"

namespace fs = std::filesystem;
using app::Reply;
using testing_support::Backend;

namespace {

class ClassifyCommand : public ::testing::Test {
protected:
    // m_xdg reads m_data's path in the initializer list. This works only because m_data is
    // declared before m_xdg and members are built in declaration order. m_backend comes last,
    // after XDG_DATA_HOME already points at the temporary folder.
    ClassifyCommand()
        : m_xdg("XDG_DATA_HOME", m_data.path().string())
    {
    }

    // Copies the fixture model and tokenizer into the folder the command searches under the data
    // home. copy_file reports an error when the target already exists, so call this at most once
    // per test.
    void install_model()
    {
        fs::path const folder = m_data.path() / "com.vestriel.app" / "models" / "minilm-l6-v2";
        fs::create_directories(folder);
        fs::path const source = fs::path(VESTRIEL_SOURCE_DIR);
        fs::copy_file(source / "tests" / "fixtures" / "onnx" / "embedder.onnx", folder / "model.onnx");
        fs::copy_file(source / "tests" / "fixtures" / "tokenizers" / "all-MiniLM-L6-v2" / "tokenizer.json", folder / "tokenizer.json");
    }

    app::AppState& state() { return m_backend.state(); }

    testing_support::TempFolder m_data;
    testing_support::ScopedEnvironment m_xdg;
    Backend m_backend;
};

// Builds the expected error reply, so EXPECT_EQ compares both the kind and the exact text.
Reply error(std::string text) { return { Reply::Kind::Error, std::move(text) }; }

}

// Without embeddings, the command fails before storing its arguments, so "Chef" never replaces the
// earlier "Engineer".
TEST_F(ClassifyCommand, NeedsEmbeddingsFirstAndKeepsTheSettings)
{
    state().settings.replace({ "Engineer", "Law", false });
    EXPECT_EQ(m_backend.call("classify_emails", R"({"jobTitle":"Chef"})"), error("Classify error: No embeddings available. Run embedding first."));
    EXPECT_EQ(state().settings.copy().job_title, "Engineer");
    // A separately built Backend answers get_email_classifications with an empty JSON list.
    EXPECT_EQ(Backend().call("get_email_classifications"), (Reply { Reply::Kind::Ok, "[]" }));
}

// With embeddings present but no model file, the arguments are stored before the model check
// fails. A null industry is stored as an empty text, and the earlier classification list is left
// alone.
TEST_F(ClassifyCommand, MissingModelFailsAfterStoringTheSettings)
{
    state().embeddings.replace({ { 1, 0 } });
    state().email_classifications.replace({ { "personal", 1, 0, 1 } });
    EXPECT_EQ(m_backend.call("classify_emails", R"({"jobTitle":"Site Manager","industry":null})"),
        error("Classify error: Model not downloaded. Download the model first."));
    EXPECT_EQ(state().settings.copy().job_title, "Site Manager");
    EXPECT_EQ(state().settings.copy().industry, "");
    // An empty jobTitle still fails for the missing model, but only after it replaces the stored
    // job title.
    EXPECT_EQ(m_backend.call("classify_emails", R"({"jobTitle":""})").kind, Reply::Kind::Error);
    EXPECT_EQ(state().settings.copy().job_title, ""); // an empty text clears it
    EXPECT_EQ(state().email_classifications.copy().size(), 1u);
}

// Installs the fixture model and classifies three embeddings, so that each gets exactly one
// verdict. The reply must be the JSON of the stored verdicts, and the loaded embedder must stay in
// the cache.
TEST_F(ClassifyCommand, OneVerdictPerEmbeddingAndTheEmbedderCached)
{
    install_model();
    // Unit vectors of the fixture model's width; their verdicts depend only on the anchors.
    std::vector<std::vector<float>> embeddings(3, std::vector<float>(8, 0.0f));
    embeddings[0][0] = 1;
    embeddings[1][1] = 1;
    embeddings[2][2] = 1;
    state().embeddings.replace(embeddings);
    Reply reply = m_backend.call("classify_emails", R"({"jobTitle":"Engineer","industry":"Law"})");
    ASSERT_EQ(reply.kind, Reply::Kind::Ok) << reply.text;
    auto verdicts = state().email_classifications.copy();
    ASSERT_EQ(verdicts.size(), 3u);
    for (auto const& verdict : verdicts) {
        EXPECT_TRUE(verdict.label == "work" || verdict.label == "personal");
        // When the two scores tie, the label is "work", since only a strictly larger personal
        // score gives "personal".
        EXPECT_EQ(verdict.label, verdict.personal_score > verdict.work_score ? "personal" : "work");
    }
    EXPECT_EQ(reply.text, platform::json::to_json_text(verdicts));
    EXPECT_EQ(m_backend.call("get_email_classifications").text, reply.text);
    // The cache slot holds a non-null embedder after the run.
    EXPECT_NE(*state().cached_embedder.lock(), nullptr);

    // The same settings give the same verdicts without arguments.
    EXPECT_EQ(m_backend.call("classify_emails").text, reply.text);
}
