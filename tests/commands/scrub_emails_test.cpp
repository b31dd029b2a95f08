/*
 * Tests the scrub_emails command through the Backend harness, checking the replies it sends and
 * the state it leaves behind. The fixture points XDG_DATA_HOME at an empty temporary folder, so a
 * model file exists only where a test writes one. CountingNer stands in for a cached model pass
 * and records every call it gets. The cases cover an empty input, the reset of the later stages,
 * the NER switch with and without a cached scrubber, model files that cannot load, two runs queued
 * together, and the order of results from a large parallel scrub.
 */
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "pipeline/ner/model_pass.hpp"
#include "pipeline/scrubber/scrubber.hpp"
#include "commands/later_stages.hpp"
#include "support/harness.hpp"
#include "support/temp_folder.hpp"

using app::Reply;
using pipeline::RawEmail;
using pipeline::ScrubbedEmail;
using testing_support::Backend;
using testing_support::fill_later_stages;

namespace {

// Counts its calls and marks what it touched, so a test can see whether the pass ran.
struct CountingNer final : pipeline::NerScrubber {
    // Keeps a reference to a counter that the test owns, because the state takes ownership of the
    // scrubber itself through a unique_ptr.
    explicit CountingNer(std::atomic<int>& calls)
        : m_calls(calls)
    {
    }
    // Appends a marker to the scrubbed body so the reply text shows whether this pass ran. The two
    // raw strings are ignored, and it returns an empty success.
    app::Result<void> enhance_scrubbing_with_raw(ScrubbedEmail& email, std::string_view, std::string_view) override
    {
        ++m_calls;
        email.body_scrubbed += " [NER]";
        return {};
    }
    std::atomic<int>& m_calls;
};

// Every field is fixed except the id and the body, so any difference between the scrubbed results
// comes only from those two.
RawEmail raw(std::string id, std::string body)
{
    return { std::move(id), "Alice Smith <alice@example.com>", { "bob@example.com" }, {}, "Hello", "", std::move(body), "m" };
}


// No model under the data folder while the test runs.
class ScrubEmails : public ::testing::Test {
protected:
    // An overwrite flag of 1 replaces any value already set. TearDown unsets the variable rather
    // than restoring an earlier value.
    void SetUp() override { setenv("XDG_DATA_HOME", m_data.path().c_str(), 1); }
    void TearDown() override { unsetenv("XDG_DATA_HOME"); }
    testing_support::TempFolder m_data;
};

}

TEST_F(ScrubEmails, NothingToScrubChangesNothing)
{
    Backend backend;
    fill_later_stages(backend.state());
    // With no raw e-mails the command fails with this exact text. The next two checks show it
    // leaves the stages set up by fill_later_stages untouched: one deduped e-mail and embeddings
    // generation 3.
    EXPECT_EQ(backend.call("scrub_emails"), (Reply { Reply::Kind::Error, "Scrub error: No raw emails to scrub. Ingest emails first." }));
    EXPECT_EQ(backend.state().deduped_emails.copy().size(), 1u);
    EXPECT_EQ(backend.state().embeddings_generation.copy(), 3u);
}

TEST_F(ScrubEmails, ScrubsEveryRawEmailAndResetsTheLaterStages)
{
    Backend backend;
    fill_later_stages(backend.state());
    backend.state().raw_emails.replace({ raw("r1", "Call me on 07700 900123."), raw("r2", "Thanks") });
    Reply reply = backend.call("scrub_emails");
    ASSERT_EQ(reply.kind, Reply::Kind::Ok) << reply.text;
    auto stored = backend.state().scrubbed_emails.copy();
    ASSERT_EQ(stored.size(), 2u);
    // The reply is the serialized form of exactly what was stored, and the stored list keeps the
    // raw list's order.
    EXPECT_EQ(reply.text, pipeline::serialize_scrubbed_emails(stored));
    EXPECT_EQ(stored[0].original_id, "r1");
    EXPECT_EQ(stored[1].original_id, "r2");
    // This only checks that the digit run is gone. What replaced it is not checked.
    EXPECT_EQ(stored[0].body_scrubbed.find("07700"), std::string::npos) << stored[0].body_scrubbed;
    testing_support::expect_later_stages_reset(backend.state());
}

TEST_F(ScrubEmails, TheSwitchDecidesWhetherTheCachedModelIsUsed)
{
    struct Case {
        char const* name;
        bool ner_enabled;
        bool cached;
        // There are two raw e-mails per case, so a scrubber that is used runs once for each of
        // them, which gives 2.
        int calls;          // model passes expected
        bool cached_after;
    };
    constexpr Case kCases[] = {
        { "off with a cached model: not used, still cached", false, true, 0, true },
        { "on with a cached model: used once per e-mail and put back", true, true, 2, true },
        { "on without a model on disk: the rules alone, nothing cached", true, false, 0, false },
        { "off without a model: nothing loaded", false, false, 0, false },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        Backend backend;
        std::atomic<int> calls = 0;
        backend.state().raw_emails.replace({ raw("r1", "a"), raw("r2", "b") });
        backend.state().settings.lock()->ner_enabled = c.ner_enabled;
        // With no cached scrubber, the "on" case must load a model from disk, and the data folder
        // set up in SetUp holds none.
        if (c.cached)
            backend.state().cached_ner_scrubber.replace(std::make_unique<CountingNer>(calls));
        Reply reply = backend.call("scrub_emails");
        ASSERT_EQ(reply.kind, Reply::Kind::Ok) << reply.text;
        EXPECT_EQ(calls, c.calls);
        // The marker reaches the reply only through CountingNer, so its presence must match
        // whether any pass ran.
        EXPECT_EQ(reply.text.find("[NER]") != std::string::npos, c.calls > 0);
        // The "on with a cached model" row expects the scrubber to still be cached afterwards, so
        // the command must return it to the state after use.
        EXPECT_EQ(*backend.state().cached_ner_scrubber.lock() != nullptr, c.cached_after);
    }
}

// Each broken model is scrubbed twice, first with NER off and then with it on. The NER run must
// give the same body as the rules alone and must leave nothing cached.
TEST_F(ScrubEmails, AModelThatCannotLoadLeavesTheRulesResult)
{
    enum class Model { PastTheLimit, Fifo, ExternalData };
    struct Case {
        char const* name;
        Model model;
    };
    constexpr Case kCases[] = {
        { "a sparse model.onnx past 2 GiB", Model::PastTheLimit },
        { "a FIFO for model.onnx", Model::Fifo },
        { "a model with external data", Model::ExternalData },
    };
    std::filesystem::path const folder = m_data.path() / "com.vestriel.app" / "models" / "ner";
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        // The folder is cleared so that the previous case's model.onnx, which may be a FIFO, is
        // removed. Without this, copy_file would fail because its target already exists.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(std::filesystem::path(VESTRIEL_SOURCE_DIR) / "tests" / "fixtures" / "ner" / "tokenizer.json",
            folder / "tokenizer.json");
        std::filesystem::path const model = folder / "model.onnx";
        switch (c.model) {
        case Model::PastTheLimit:
            std::ofstream(model).close();
            // 2 << 30 is 2147483648 bytes, exactly 2 GiB, so adding 1 gives 2147483649, one byte
            // past that size.
            std::filesystem::resize_file(model, (std::uintmax_t { 2 } << 30) + 1); // sparse: no disk taken
            break;
        case Model::Fifo:
            // mkfifo returns 0 on success. The mode 0600 gives the owner read and write access.
            ASSERT_EQ(::mkfifo(model.c_str(), 0600), 0);
            break;
        case Model::ExternalData:
            std::filesystem::copy_file(std::filesystem::path(VESTRIEL_SOURCE_DIR) / "tests" / "fixtures" / "onnx" / "external_absolute.onnx", model);
            break;
        }
        std::vector<ScrubbedEmail> rules_only;
        // The false run comes first so that rules_only holds the baseline before the true run
        // compares against it.
        for (bool ner : { false, true }) {
            Backend backend;
            backend.state().raw_emails.replace({ raw("r1", "Call Ann Lee on 07700 900123.") });
            backend.state().settings.lock()->ner_enabled = ner;
            Reply reply = backend.call("scrub_emails");
            ASSERT_EQ(reply.kind, Reply::Kind::Ok) << reply.text;
            auto stored = backend.state().scrubbed_emails.copy();
            ASSERT_EQ(stored.size(), 1u);
            if (!ner) {
                rules_only = stored;
                continue;
            }
            EXPECT_EQ(stored[0].body_scrubbed, rules_only[0].body_scrubbed);
            // A model that failed to load must not be cached.
            EXPECT_EQ(*backend.state().cached_ner_scrubber.lock(), nullptr);
        }
    }
}

TEST_F(ScrubEmails, TwoRunsInQuickSuccessionBothReply)
{
    Backend backend;
    backend.state().raw_emails.replace({ raw("r1", "a") });
    testing_support::ReplyWaiter first;
    testing_support::ReplyWaiter second;
    // Both requests are dispatched before either reply is awaited, so the second one arrives while
    // the first may still be running.
    ASSERT_TRUE(backend.dispatcher().handle("scrub_emails", platform::json::Value::object(), first.responder()));
    ASSERT_TRUE(backend.dispatcher().handle("scrub_emails", platform::json::Value::object(), second.responder()));
    EXPECT_EQ(first.wait().kind, Reply::Kind::Ok);
    EXPECT_EQ(second.wait().kind, Reply::Kind::Ok);
    // Starting from a fresh backend, the embeddings generation is expected to be 2 after the two
    // runs.
    EXPECT_EQ(backend.state().embeddings_generation.copy(), 2u);
}

TEST_F(ScrubEmails, ManyEmailsComeBackInListOrderAsEachAloneWould)
{
    // The scrub runs on several threads: results keep the raw list's order and equal a scrub of
    // each e-mail alone.
    std::vector<RawEmail> raws;
    // There are 300 e-mails with varied content. For example, i = 2 gives "Ref 15838" (2 × 7919),
    // and {:03} pads i to "555-002-1234".
    for (int i = 0; i < 300; ++i)
        raws.push_back(raw(fmt::format("r{}", i), fmt::format("Hi Ann,\nRef {} for Bob Ray <b.ray@x.io>, 555-{:03}-1234.", i * 7919, i)));
    Backend backend;
    backend.state().raw_emails.replace(raws);
    Reply reply = backend.call("scrub_emails");
    ASSERT_EQ(reply.kind, Reply::Kind::Ok) << reply.text;
    auto stored = backend.state().scrubbed_emails.copy();
    ASSERT_EQ(stored.size(), raws.size());
    auto scrubber = pipeline::scrubber::PiiScrubber::create();
    ASSERT_TRUE(scrubber);
    for (std::size_t i = 0; i < raws.size(); ++i) {
        SCOPED_TRACE(raws[i].id);
        auto alone = scrubber->scrub(raws[i]);
        ASSERT_TRUE(alone);
        // Ids are left out of the comparison: the stored id is copied into the standalone result,
        // so the equality checks every other field.
        alone->id = stored[i].id;
        EXPECT_EQ(stored[i], *alone);
    }
}
