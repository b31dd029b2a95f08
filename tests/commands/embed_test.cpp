// embed_emails on a fresh data folder: the tiny fixture model where the model's own work
// matters, a scripted stand-in where the test needs to see or disturb the batches.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/embed.hpp"
#include "pipeline/embedder.hpp"
#include "support/harness.hpp"
#include "support/matchers.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using app::ErrorKind;
using app::Reply;
using pipeline::ScrubbedEmail;
using testing_support::Backend;
using testing_support::IsError;
using testing_support::IsErrorText;
using testing_support::ScopedEnvironment;
using testing_support::TempFolder;
using ::testing::StartsWith;
using Vectors = std::vector<std::vector<float>>;

// Embeds through a function of the test's choosing.
class ScriptedEmbedder final : public pipeline::Embedder {
public:
    using Script = std::function<app::Result<Vectors>(std::span<std::string const>)>;
    explicit ScriptedEmbedder(Script script)
        : m_script(std::move(script))
    {
    }
    // Each batch of texts goes to the script. Whatever it returns, and any exception it throws,
    // goes straight back to the command.
    app::Result<Vectors> embed_batch(std::span<std::string const> texts) override { return m_script(texts); }

private:
    Script m_script;
};

// id and original id are both "id-" plus the subject.
ScrubbedEmail email(std::string subject, std::string body)
{
    ScrubbedEmail e;
    e.id = "id-" + subject;
    e.original_id = e.id;
    e.subject_scrubbed = std::move(subject);
    e.body_scrubbed = std::move(body);
    return e;
}

// Message i has subject "subject i" and body "body of message i", for i from 0 to count-1.
std::vector<ScrubbedEmail> emails(std::size_t count)
{
    std::vector<ScrubbedEmail> out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(email("subject " + std::to_string(i), "body of message " + std::to_string(i)));
    return out;
}

// One vector per text: {the text's number} from "subject N body ...".
Vectors numbered(std::span<std::string const> texts)
{
    Vectors out;
    for (auto const& text : texts)
        out.push_back({ std::stof(text.substr(std::string("subject ").size())) });
    return out;
}

// The fixture points XDG_DATA_HOME at a temporary folder. m_data is declared before m_xdg, which
// reads its path during construction, and m_backend is built after the variable is set.
class EmbedCommand : public ::testing::Test {
protected:
    EmbedCommand()
        : m_xdg("XDG_DATA_HOME", m_data.path().string())
    {
    }

    // This is the folder under the data home where the command expects model.onnx and
    // tokenizer.json.
    fs::path model_dir() const { return m_data.path() / "com.vestriel.app" / "models" / "minilm-l6-v2"; }

    // Copies the chosen ONNX fixture, a working one by default, together with the tokenizer.
    // copy_file fails when the target exists, so tests that loop remove model_dir between cases.
    void install_model(std::string const& fixture = "embedder.onnx")
    {
        fs::create_directories(model_dir());
        fs::path const source = fs::path(VESTRIEL_SOURCE_DIR);
        fs::copy_file(source / "tests" / "fixtures" / "onnx" / fixture, model_dir() / "model.onnx");
        fs::copy_file(source / "tests" / "fixtures" / "tokenizers" / "all-MiniLM-L6-v2" / "tokenizer.json",
            model_dir() / "tokenizer.json");
    }

    // Earlier results that a failure must leave alone.
    void store_earlier_results()
    {
        // A one-value vector of 0.5 and generation 7 are values numbered never produces, so any
        // overwrite by a run shows in expect_earlier_results.
        state().embeddings.replace({ { 0.5f } });
        state().embeddings_generation.replace(7);
    }
    void expect_earlier_results()
    {
        EXPECT_EQ(state().embeddings.copy(), (Vectors { { 0.5f } }));
        EXPECT_EQ(state().embeddings_generation.copy(), 7u);
    }

    // Puts a ScriptedEmbedder into the cache slot, which owns it. The command then uses it instead
    // of loading the model file. The raw pointer it returns is only for comparing identity later.
    pipeline::Embedder* cache(ScriptedEmbedder::Script script)
    {
        auto embedder = std::make_unique<ScriptedEmbedder>(std::move(script));
        pipeline::Embedder* raw = embedder.get();
        state().cached_embedder.replace(std::move(embedder));
        return raw;
    }
    // Gives the pointer held in the cache slot, which is null once the slot is cleared.
    pipeline::Embedder* cached() { return state().cached_embedder.lock()->get(); }

    // Calls the command function directly with the backend's context, so the test gets the typed
    // Result, the number of embedded messages, instead of a reply text.
    app::Result<std::uint64_t> embed()
    {
        auto context = m_backend.context();
        return cmd::embed_emails(context);
    }
    app::AppState& state() { return m_backend.state(); }

    TempFolder m_data;
    ScopedEnvironment m_xdg;
    Backend m_backend;
};

// The analysis text is the subject, one space, then the body, with nothing trimmed. Empty subject
// and body give " ".
TEST(AnalysisText, SubjectBlankBodyUntrimmed)
{
    struct Case {
        char const* subject;
        char const* body;
        char const* text;
    };
    constexpr Case kCases[] = {
        { "Hello", "World", "Hello World" },
        { "", "body", " body" },
        { "", "", " " },
        { " padded ", "\nbody\n", " padded  \nbody\n" },
    };
    for (Case const& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cmd::analysis_text(email(c.subject, c.body)), c.text);
    }
}

// 33 messages split into batches of 32 and 1. The batches may run at the same time, so sizes is
// filled under a mutex. The stored vectors still follow message order, vector i being {i}, and the
// generation goes from 4 to 5.
TEST_F(EmbedCommand, ThirtyThreeMessagesGoInBatchesOf32And1InOrder)
{
    install_model();
    state().deduped_emails.replace(emails(33));
    std::mutex lock;
    std::vector<std::size_t> sizes;
    pipeline::Embedder* embedder = cache([&](std::span<std::string const> texts) {
        std::lock_guard held(lock);
        sizes.push_back(texts.size());
        return numbered(texts);
    });
    state().embeddings_generation.replace(4);

    EXPECT_EQ(embed(), 33u);
    std::ranges::sort(sizes); // the batches run at once
    EXPECT_EQ(sizes, (std::vector<std::size_t> { 1, 32 }));
    Vectors const stored = state().embeddings.copy();
    ASSERT_EQ(stored.size(), 33u);
    for (std::size_t i = 0; i < stored.size(); ++i)
        EXPECT_EQ(stored[i], (std::vector<float> { float(i) }));
    EXPECT_EQ(state().embeddings_generation.copy(), 5u);
    // A successful run keeps the same cached embedder.
    EXPECT_EQ(cached(), embedder);
}

// An empty message is still embedded, from the text " ".
TEST_F(EmbedCommand, AnEmptyMessageIsEmbeddedFromOneBlank)
{
    install_model();
    state().deduped_emails.replace({ email("", "") });
    std::vector<std::string> seen;
    cache([&](std::span<std::string const> texts) {
        seen.assign(texts.begin(), texts.end());
        return app::Result<Vectors>(Vectors { { 1.0f } });
    });
    EXPECT_EQ(embed(), 1u);
    EXPECT_EQ(seen, (std::vector<std::string> { " " }));
}

// Runs the real fixture model through the dispatcher. Each vector has 8 values, and the reply text
// is the count "33".
TEST_F(EmbedCommand, TheFixtureModelEmbedsThroughTheDispatcherAndLoadsOnce)
{
    install_model();
    state().deduped_emails.replace(emails(33));
    EXPECT_EQ(m_backend.call("embed_emails"), (Reply { Reply::Kind::Ok, "33" }));
    pipeline::Embedder* loaded = cached();
    ASSERT_NE(loaded, nullptr);
    Vectors const first = state().embeddings.copy();
    ASSERT_EQ(first.size(), 33u);
    for (auto const& v : first)
        EXPECT_EQ(v.size(), 8u);

    // A second run reuses the cached embedder and gives the same vectors. Each run adds one to the
    // generation, ending at 2.
    EXPECT_EQ(m_backend.call("embed_emails"), (Reply { Reply::Kind::Ok, "33" }));
    EXPECT_EQ(cached(), loaded);
    EXPECT_EQ(state().embeddings.copy(), first);
    EXPECT_EQ(state().embeddings_generation.copy(), 2u);
}

TEST_F(EmbedCommand, AFailingSecondBatchStoresNothingAndEmptiesTheCache)
{
    install_model();
    auto list = emails(40);
    // This body ends in a byte that is not valid UTF-8, so tokenizing its batch fails.
    list[35].body_scrubbed = "not UTF-8: \xff";
    state().deduped_emails.replace(list);
    store_earlier_results();

    auto result = embed();
    // Vectors from batches that succeeded are not stored, earlier results stay, and the loaded
    // embedder is dropped.
    ASSERT_THAT(result, IsError(ErrorKind::Embed));
    EXPECT_THAT(result.error().display(), StartsWith("Embed error: Embedding batch failed: Embed error: Tokenization failed: "));
    expect_earlier_results();
    EXPECT_EQ(cached(), nullptr); // the loaded model is dropped with the failure
}

TEST_F(EmbedCommand, TheFirstFailedBatchInOrderIsReportedThoughLaterOnesFailSooner)
{
    // 200 messages, longest first: batch 0 holds messages 100-131, batch 2 messages 164-195.
    // The stand-in fails batch 0 slowly and batch 2 at once; batch 0's failure is the one
    // reported, as when the batches ran one after another.
    struct Case {
        char const* name;
        bool throws; // batch 0 throws instead of failing
        char const* start;
    };
    constexpr Case kCases[] = {
        { "a failure", false, "Embed error: Embedding batch failed: Embed error: batch of 120" },
        { "an exception", true, "Embed error: Embedding task panicked: worker of 120 died" },
    };
    for (Case const& c : kCases) {
        SCOPED_TRACE(c.name);
        install_model();
        state().deduped_emails.replace(emails(200));
        store_earlier_results();
        // The script finds the batch holding message 120 or 170 by its numbered vector. 120's
        // batch waits 100 ms and then fails or throws, while 170's batch fails at once. The
        // expected text shows that batch order, not finishing order, picks the error reported.
        cache([&](std::span<std::string const> texts) -> app::Result<Vectors> {
            Vectors vectors = numbered(texts);
            for (float number : { 120.0f, 170.0f }) {
                if (std::ranges::find(vectors, std::vector<float> { number }) == vectors.end())
                    continue;
                if (number == 120.0f) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    if (c.throws)
                        throw std::runtime_error("worker of 120 died");
                }
                return app::make_error(ErrorKind::Embed, "batch of {}", number);
            }
            return vectors;
        });
        auto result = embed();
        ASSERT_THAT(result, IsError(ErrorKind::Embed));
        EXPECT_THAT(result.error().display(), StartsWith(c.start));
        expect_earlier_results();
        EXPECT_EQ(cached(), nullptr);
        // Removes the model so the next case's install_model can copy it again.
        fs::remove_all(model_dir());
    }
}

// These failures come before any batch runs, so the cached embedder and earlier results stay. The
// model check comes first: with no model and no messages, the model error is reported.
TEST_F(EmbedCommand, FailuresBeforeTheWorkKeepTheCachedEmbedder)
{
    struct Case {
        char const* name;
        bool model;
        bool messages;
        char const* display;
    };
    constexpr Case kCases[] = {
        { "no model, with messages", false, true, "Embed error: Model not downloaded. Download the model first." },
        { "no model, no messages", false, false, "Embed error: Model not downloaded. Download the model first." },
        { "no messages", true, false, "Embed error: No deduplicated emails to embed. Run deduplication first." },
    };
    for (Case const& c : kCases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(model_dir());
        if (c.model)
            install_model();
        state().deduped_emails.replace(c.messages ? emails(2) : std::vector<ScrubbedEmail> {});
        store_earlier_results();
        pipeline::Embedder* embedder = cache([](std::span<std::string const> texts) { return numbered(texts); });
        EXPECT_THAT(embed(), IsErrorText(ErrorKind::Embed, c.display));
        EXPECT_EQ(cached(), embedder);
        expect_earlier_results();
    }
}

// These failures happen during the work itself, so the cache ends up empty either way. A model
// that cannot load fails at initialization, and a script that throws is reported as a panicked
// task.
TEST_F(EmbedCommand, FailuresOfTheWorkEmptyTheCache)
{
    struct Case {
        char const* name;
        char const* model;
        bool throws;      // the cached stand-in throws instead of embedding
        char const* start;
    };
    constexpr Case kCases[] = {
        { "a model that cannot load", "corrupt.onnx", false,
            "Embed error: Failed to initialize embedder: Embed error: Failed to load ONNX model from " },
        { "a dying worker", "embedder.onnx", true, "Embed error: Embedding task panicked: worker died" },
    };
    for (Case const& c : kCases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(model_dir());
        install_model(c.model);
        state().deduped_emails.replace(emails(3));
        store_earlier_results();
        if (c.throws)
            cache([](std::span<std::string const>) -> app::Result<Vectors> { throw std::runtime_error("worker died"); });
        else
            state().cached_embedder.clear();
        auto result = embed();
        ASSERT_THAT(result, IsError(ErrorKind::Embed));
        EXPECT_THAT(result.error().display(), StartsWith(c.start));
        expect_earlier_results();
        EXPECT_EQ(cached(), nullptr);
    }
}

// While a batch runs, the script changes the deduplicated list or its generation. The command then
// refuses to store the vectors. A generation bumped meanwhile stays at 8, and the embed run adds
// nothing to it.
TEST_F(EmbedCommand, VectorsOfAListReplacedMeanwhileAreNotStored)
{
    install_model();
    struct Case {
        char const* name;
        std::function<void(app::AppState&)> meanwhile;
        std::uint64_t generation_after;
    };
    Case const kCases[] = {
        { "a de-duplication with the same result", [](app::AppState& s) { ++*s.embeddings_generation.lock(); }, 8 },
        { "another list, same generation", [](app::AppState& s) { s.deduped_emails.replace(emails(2)); }, 7 },
        { "an ingest empties the list", [](app::AppState& s) { s.deduped_emails.clear(); }, 7 },
    };
    for (Case const& c : kCases) {
        SCOPED_TRACE(c.name);
        state().deduped_emails.replace(emails(3));
        store_earlier_results();
        pipeline::Embedder* embedder = cache([&](std::span<std::string const> texts) {
            // With three messages there is a single batch, so the change happens once.
            c.meanwhile(state());
            return numbered(texts);
        });
        EXPECT_THAT(embed(), IsErrorText(ErrorKind::Embed, "Embed error: Deduplicated emails changed while embedding. Run embedding again."));
        EXPECT_EQ(state().embeddings.copy(), (Vectors { { 0.5f } }));
        EXPECT_EQ(state().embeddings_generation.copy(), c.generation_after);
        // Only the stored result is refused; the cached embedder is kept.
        EXPECT_EQ(cached(), embedder); // the model itself is sound
    }
}

}

namespace {

// A set_raw_emails call made from inside the worker succeeds with "1". It empties the deduplicated
// list and the embeddings, so the run's vectors are refused, and the generation stays at 7.
TEST_F(EmbedCommand, AnIntakeDuringTheRunKeepsItsVectorsOut)
{
    install_model();
    state().deduped_emails.replace(emails(3));
    store_earlier_results();
    Reply intake;
    pipeline::Embedder* embedder = cache([&](std::span<std::string const> texts) {
        // The real command, from another thread, while this run is still on its worker.
        intake = m_backend.call("set_raw_emails",
            R"({"emails":[{"id":"n","from":"a","to":[],"cc":[],"subject":"s","date":"","body":"b","message_id":"m"}]})");
        return numbered(texts);
    });
    EXPECT_THAT(embed(), IsErrorText(ErrorKind::Embed, "Embed error: Deduplicated emails changed while embedding. Run embedding again."));
    EXPECT_EQ(intake, (Reply { Reply::Kind::Ok, "1" }));
    EXPECT_TRUE(state().embeddings.copy().empty());
    EXPECT_TRUE(state().deduped_emails.copy().empty());
    EXPECT_EQ(state().raw_emails.copy().size(), 1u);
    EXPECT_EQ(state().embeddings_generation.copy(), 7u);
    EXPECT_EQ(cached(), embedder); // taken out during the reset, so put back afterwards
}

}
