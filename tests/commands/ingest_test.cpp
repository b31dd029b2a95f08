/*
 * Tests the end of an intake through set_raw_emails and cmd::finish_intake, and checks the values
 * a fresh AppState starts with. fill_every_slot puts a recognisable value in each slot and
 * installs a WatchedEmbedder whose destructor sets a flag the test owns. expect_reset then states
 * which slots an intake empties: the scrubbed, de-duplicated and embedding lists, both cluster
 * lists, the interrogation results and the cached embedder. It also states what an intake keeps:
 * classifications, settings, the cached NER scrubber and both generation counters. A rejected
 * argument must leave every slot as filled and the embedder alive.
 */
#include <gtest/gtest.h>

#include "commands/ingest.hpp"
#include "pipeline/embedder.hpp"
#include "pipeline/ner/model_pass.hpp"
#include "support/harness.hpp"

using app::Reply;
using pipeline::RawEmail;
using pipeline::ScrubbedEmail;
using testing_support::Backend;

namespace {

// Tells whether the cached embedder was dropped.
struct WatchedEmbedder final : pipeline::Embedder {
    // The flag is held by reference, so the test can learn the object was destroyed without
    // keeping a pointer to it once the state owns it.
    explicit WatchedEmbedder(bool& dropped)
        : m_dropped(dropped)
    {
    }
    ~WatchedEmbedder() override { m_dropped = true; }
    bool& m_dropped;
};

// An empty scrubber that only gives the NER cache a non-null value, so expect_reset can see that
// an intake keeps it.
struct FakeNer final : pipeline::NerScrubber { };

// Only the id varies; the other fields are fixed placeholder text.
RawEmail raw(std::string id) { return { std::move(id), "f", {}, {}, "s", "", "b", "m" }; }
ScrubbedEmail scrubbed(std::string id) { return { id, id, "", {}, {}, "", "", "", {}, true }; }

void fill_every_slot(app::AppState& state, bool& embedder_dropped)
{
    state.raw_emails.replace({ raw("old") });
    state.scrubbed_emails.replace({ scrubbed("s") });
    state.deduped_emails.replace({ scrubbed("d") });
    state.embeddings.replace({ { 0.5f } });
    state.cluster_labels.replace({ 0 });
    state.cluster_names.replace({ "theme" });
    state.email_classifications.replace({ { "work", 0.1f, 0.6f, 0.5f } });
    state.interrogation_results.replace({ scrubbed("i") });
    state.settings.replace({ "Engineer", "Law", true });
    // The state takes ownership of the unique_ptr; `embedder_dropped` turns true only when the
    // state destroys it.
    state.cached_embedder.replace(std::make_unique<WatchedEmbedder>(embedder_dropped));
    state.cached_ner_scrubber.replace(std::make_unique<FakeNer>());
    // 7 and 5 differ from each other and from zero, so expect_reset can tell each counter was
    // kept, not reset or advanced.
    state.embeddings_generation.replace(7);
    state.clusters_generation.replace(5);
}

void expect_reset(app::AppState& state, bool embedder_dropped)
{
    EXPECT_TRUE(state.scrubbed_emails.copy().empty());
    EXPECT_TRUE(state.deduped_emails.copy().empty());
    EXPECT_TRUE(state.embeddings.copy().empty());
    EXPECT_TRUE(state.cluster_labels.copy().empty());
    EXPECT_TRUE(state.cluster_names.copy().empty());
    EXPECT_TRUE(state.interrogation_results.copy().empty());
    EXPECT_TRUE(embedder_dropped);
    // After the embedder is dropped, the slot holds a null pointer rather than a new embedder.
    EXPECT_EQ(*state.cached_embedder.lock(), nullptr);
    // What an intake leaves alone.
    EXPECT_EQ(state.email_classifications.copy().size(), 1u);
    EXPECT_EQ(state.settings.copy(), (app::AppSettings { "Engineer", "Law", true }));
    EXPECT_NE(*state.cached_ner_scrubber.lock(), nullptr);
    EXPECT_EQ(state.embeddings_generation.copy(), 7u);
    EXPECT_EQ(state.clusters_generation.copy(), 5u);
}

// Both records share the same id and message_id, so the store test shows that set_raw_emails keeps
// duplicates in their given order rather than merging them.
constexpr char kTwoWithOneId[] = R"({"emails":[
    {"id":"same","from":"a","to":[],"cc":[],"subject":"1","date":"","body":"","message_id":"m"},
    {"id":"same","from":"b","to":[],"cc":[],"subject":"2","date":"","body":"","message_id":"m"}]})";

}

TEST(SetRawEmails, StoresAsGivenAndResetsTheLaterStages)
{
    Backend backend;
    bool dropped = false;
    fill_every_slot(backend.state(), dropped);
    // The reply is the count of stored records, not their JSON.
    EXPECT_EQ(backend.call("set_raw_emails", kTwoWithOneId), (Reply { Reply::Kind::Ok, "2" }));
    auto stored = backend.state().raw_emails.copy();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].from, "a");
    EXPECT_EQ(stored[1].from, "b");
    expect_reset(backend.state(), dropped);
}

TEST(SetRawEmails, EmptyListStillResets)
{
    Backend backend;
    bool dropped = false;
    fill_every_slot(backend.state(), dropped);
    // An empty list is still an intake: the reply is "0" and the later stages are reset all the
    // same.
    EXPECT_EQ(backend.call("set_raw_emails", R"({"emails":[]})"), (Reply { Reply::Kind::Ok, "0" }));
    EXPECT_TRUE(backend.state().raw_emails.copy().empty());
    expect_reset(backend.state(), dropped);
}

TEST(SetRawEmails, MalformedArgumentChangesNothing)
{
    Backend backend;
    bool dropped = false;
    fill_every_slot(backend.state(), dropped);
    // A record that has only an id is rejected before anything is stored. The old raw email, the
    // scrubbed list and the embedder all stay in place.
    EXPECT_EQ(backend.call("set_raw_emails", R"({"emails":[{"id":"x"}]})").kind, Reply::Kind::Rejected);
    EXPECT_EQ(backend.state().raw_emails.copy().at(0).id, "old");
    EXPECT_EQ(backend.state().scrubbed_emails.copy().size(), 1u);
    EXPECT_FALSE(dropped);
}

TEST(FinishIntake, StoresAndRepliesWithTheList)
{
    Backend backend;
    bool dropped = false;
    fill_every_slot(backend.state(), dropped);
    std::vector const list { raw("n1"), raw("n2") };
    // Called directly with the state rather than through Backend::call. Its reply's whole text
    // must equal the JSON of the list it stored.
    auto reply = cmd::finish_intake(backend.state(), list);
    EXPECT_EQ(platform::json::whole_text(reply), platform::json::to_json_text(list));
    EXPECT_EQ(backend.state().raw_emails.copy(), list);
    expect_reset(backend.state(), dropped);
}

TEST(AppState, StartsEmptyWithTheConfiguredSwitch)
{
    struct Case {
        std::optional<bool> configured;
        bool expected;
    };
    // An unset switch starts as false, and an explicit value passes through unchanged.
    constexpr Case kCases[] = { { std::nullopt, false }, { false, false }, { true, true } };
    for (auto const& c : kCases) {
        app::config::AppConfig config;
        config.features.ner_enabled = c.configured;
        app::AppState state(config);
        EXPECT_EQ(state.settings.copy(), (app::AppSettings { "", "", c.expected }));
        EXPECT_TRUE(state.raw_emails.copy().empty());
        EXPECT_TRUE(state.email_classifications.copy().empty());
        EXPECT_EQ(*state.cached_embedder.lock(), nullptr);
        EXPECT_EQ(*state.cached_ner_scrubber.lock(), nullptr);
        EXPECT_EQ(state.embeddings_generation.copy(), 0u);
        EXPECT_EQ(state.clusters_generation.copy(), 0u);
    }
}
