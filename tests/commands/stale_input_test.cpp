// Commands whose input list is replaced while they run store nothing made of the old list and
// fail asking for the step to be run again. Each test opens the window deterministically: a
// slot lock held by the test, or the blocking pool's workers kept busy, stops the command
// between reading its input and storing its result while other commands run.

#include <chrono>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "later_stages.hpp"
#include "pipeline/email.hpp"
#include "platform/json.hpp"
#include "support/harness.hpp"

namespace {

using app::Reply;
using testing_support::Backend;
using testing_support::ReplyWaiter;

// Up to three messages that are no near-duplicates of each other.
std::string raw_list(int count, char const* tag)
{
    constexpr char const* kBodies[] = {
        "Dear Bob,\n\nthe figures for the third quarter are in and look better than forecast.\n",
        "Hi team,\n\nthe offsite moves to the venue by the river; travel details follow on Monday.\n",
        "Please review the supplier contract before Friday, clause four still worries legal.\n",
    };
    std::vector<pipeline::RawEmail> emails;
    for (int i = 0; i < count; ++i) {
        emails.push_back({ fmt::format("{}-{}", tag, i), "Ann Smith <ann@example.com>", { "bob@example.org" }, {},
            fmt::format("Note {}", i), "", kBodies[i % 3], fmt::format("<{}-{}@example.com>", tag, i) });
    }
    return fmt::format(R"({{"emails":{}}})", pipeline::serialize_raw_emails(emails));
}

// Yields until `done` holds: the other side gets there without any further step of ours.
void wait_until(std::function<bool()> const& done)
{
    while (!done())
        std::this_thread::yield();
}

// True once someone besides the slot and this check holds the list it lends.
template<class Slot>
bool lent_out(Slot& slot)
{
    return slot.share().use_count() > 2;
}

Reply error(char const* text) { return { Reply::Kind::Error, text }; }

TEST(StaleInput, ScrubOfARawListReplacedMeanwhile)
{
    struct Case {
        char const* name;
        char const* meanwhile;
        std::string arguments;
        bool stored;
    };
    Case const kCases[] = {
        { "an intake of another list", "set_raw_emails", raw_list(1, "new"), false },
        { "an intake of the same messages", "set_raw_emails", raw_list(3, "old"), false },
        { "a reader only", "get_scrubbed_emails", "{}", true },
    };
    for (Case const& c : kCases) {
        SCOPED_TRACE(c.name);
        Backend backend;
        auto& state = backend.state();
        ASSERT_EQ(backend.call("set_raw_emails", raw_list(3, "old")).kind, Reply::Kind::Ok);
        ReplyWaiter scrub;
        {
            // The scrub reads the switch right after taking its list.
            auto settings = state.settings.lock();
            ASSERT_TRUE(backend.dispatcher().handle("scrub_emails", platform::json::Value::object(), scrub.responder()));
            wait_until([&] { return lent_out(state.raw_emails); });
            ASSERT_EQ(backend.call(c.meanwhile, c.arguments).kind, Reply::Kind::Ok);
            testing_support::fill_later_stages(state);
        }
        Reply reply = scrub.wait();
        if (c.stored) {
            ASSERT_EQ(reply.kind, Reply::Kind::Ok) << reply.text;
            EXPECT_EQ(state.scrubbed_emails.copy().size(), 3u);
            testing_support::expect_later_stages_reset(state);
            continue;
        }
        EXPECT_EQ(reply, error("Scrub error: Raw emails changed while scrubbing. Run scrubbing again."));
        EXPECT_TRUE(state.scrubbed_emails.copy().empty());
        EXPECT_EQ(state.deduped_emails.copy().size(), 1u); // what was there stays
        EXPECT_EQ(state.embeddings_generation.copy(), 3u);
        // Run again, the step works on the list there is now.
        EXPECT_EQ(backend.call("scrub_emails").kind, Reply::Kind::Ok);
        EXPECT_EQ(state.scrubbed_emails.copy().size(), state.raw_emails.copy().size());
    }
}

TEST(StaleInput, DeduplicationOfAScrubbedListReplacedMeanwhile)
{
    struct Case {
        char const* name;
        bool review; // else a reader only
    };
    constexpr Case kCases[] = { { "the review saved again", true }, { "a reader only", false } };
    for (Case const& c : kCases) {
        SCOPED_TRACE(c.name);
        Backend backend;
        auto& state = backend.state();
        ASSERT_EQ(backend.call("set_raw_emails", raw_list(3, "old")).kind, Reply::Kind::Ok);
        Reply scrubbed = backend.call("scrub_emails");
        ASSERT_EQ(scrubbed.kind, Reply::Kind::Ok);
        ReplyWaiter dedup;
        {
            // The de-duplication reads the raw list right after the scrubbed one.
            auto raw = state.raw_emails.hold();
            ASSERT_TRUE(backend.dispatcher().handle("deduplicate_emails", platform::json::Value::object(), dedup.responder()));
            wait_until([&] { return lent_out(state.scrubbed_emails); });
            if (c.review)
                ASSERT_EQ(backend.call("save_reviewed_emails", fmt::format(R"({{"emails":{}}})", scrubbed.text)), (Reply { Reply::Kind::Ok, "3" }));
            else
                ASSERT_EQ(backend.call("get_scrubbed_emails").kind, Reply::Kind::Ok);
        }
        Reply reply = dedup.wait();
        if (!c.review) {
            EXPECT_TRUE(reply.text.starts_with(R"({"original_count":3,"deduplicated_count":3,)")) << reply.text;
            EXPECT_EQ(state.deduped_emails.copy().size(), 3u);
            EXPECT_EQ(state.embeddings_generation.copy(), 2u);
            continue;
        }
        EXPECT_EQ(reply, error("Dedup error: Scrubbed emails changed while deduplicating. Run deduplication again."));
        EXPECT_TRUE(state.deduped_emails.copy().empty());
        EXPECT_EQ(state.embeddings_generation.copy(), 2u); // the scrub and the review
    }
}

pipeline::ScrubbedEmail email(std::string subject, std::string body)
{
    pipeline::ScrubbedEmail e;
    e.id = subject + body;
    e.original_id = e.id;
    e.subject_scrubbed = std::move(subject);
    e.body_scrubbed = std::move(body);
    return e;
}

// Six de-duplicated messages in two obvious groups, with their embeddings.
void fill(app::AppState& state)
{
    std::vector<pipeline::ScrubbedEmail> six { email("budget", "forecast q3"), email("budget", "forecast q4"),
        email("budget", "numbers"), email("offsite", "venue"), email("offsite", "agenda"), email("offsite", "travel") };
    state.scrubbed_emails.replace(six);
    state.deduped_emails.replace(six);
    state.embeddings.replace({ { 1, 0 }, { 1, 0.1f }, { 1, 0.2f }, { -1, 0 }, { -1, 0.1f }, { -5, 3 } });
    state.embeddings_generation.replace(5);
}

// Two new embeddings of the list there is, as an embedding run stores them.
void embed_two(app::AppState& state)
{
    state.embeddings.replace({ { 1, 0 }, { -1, 0 } });
    ++*state.embeddings_generation.lock();
}

TEST(StaleInput, ClusteringOfEmbeddingsReplacedMeanwhile)
{
    std::string const two = fmt::format(R"({{"emails":{}}})",
        pipeline::serialize_scrubbed_emails({ email("budget", "numbers"), email("offsite", "venue") }));
    struct Case {
        char const* name;
        std::function<void(Backend&)> meanwhile;
        bool stored;
    };
    Case const kCases[] = {
        { "an intake", [](Backend& b) { ASSERT_EQ(b.call("set_raw_emails", raw_list(1, "new")).kind, Reply::Kind::Ok); }, false },
        { "a review and a de-duplication", [&](Backend& b) {
             ASSERT_EQ(b.call("save_reviewed_emails", two).kind, Reply::Kind::Ok);
             ASSERT_EQ(b.call("deduplicate_emails").kind, Reply::Kind::Ok);
         }, false },
        { "a de-duplication and an embedding", [](Backend& b) {
             ASSERT_EQ(b.call("deduplicate_emails").kind, Reply::Kind::Ok);
             embed_two(b.state());
         }, false },
        { "a reader only", [](Backend& b) { ASSERT_EQ(b.call("get_cluster_labels").kind, Reply::Kind::Ok); }, true },
    };
    for (Case const& c : kCases) {
        SCOPED_TRACE(c.name);
        Backend backend;
        auto& state = backend.state();
        fill(state);
        state.cluster_labels.replace({ 7 });
        state.cluster_names.replace({ "older" });
        state.clusters_generation.replace(2);

        // Both workers of the blocking pool busy: the clustering waits there with its copies.
        std::latch busy(2), release(1);
        std::vector<std::jthread> holders;
        for (int i = 0; i < 2; ++i)
            holders.emplace_back([&] { (void)backend.context().blocking.run([&] { busy.count_down(); release.wait(); }); });
        busy.wait();
        ReplyWaiter cluster;
        ASSERT_TRUE(backend.dispatcher().handle("cluster_emails", platform::json::Value::object(), cluster.responder()));
        wait_until([&] { return backend.context().blocking.queued() == 1; });
        c.meanwhile(backend);
        auto labels_before = state.cluster_labels.copy();
        release.count_down();
        Reply reply = cluster.wait();
        holders.clear();

        if (c.stored) {
            ASSERT_EQ(reply.kind, Reply::Kind::Ok) << reply.text;
            EXPECT_EQ(state.cluster_labels.copy().size(), 6u);
            EXPECT_EQ(state.clusters_generation.copy(), 5u);
            continue;
        }
        EXPECT_EQ(reply, error("Cluster error: Embeddings changed while clustering. Run clustering again."));
        EXPECT_EQ(state.cluster_labels.copy(), labels_before);
        EXPECT_EQ(state.clusters_generation.copy(), 2u);
        // Labels are one per de-duplicated message, or none.
        auto labels = state.cluster_labels.copy();
        EXPECT_TRUE(labels.empty() || labels.size() == state.deduped_emails.copy().size());
    }
}

// The generation is read before the embeddings: a de-duplication and an embedding that both
// happen before the clustering has its copy make it cluster the new embeddings under the new
// generation, never the old ones under the new generation.
TEST(StaleInput, ClusteringReadsTheGenerationFirst)
{
    Backend backend;
    auto& state = backend.state();
    fill(state);
    ReplyWaiter cluster;
    {
        auto generation = state.embeddings_generation.lock();
        ASSERT_TRUE(backend.dispatcher().handle("cluster_emails", platform::json::Value::object(), cluster.responder()));
        // Time for the call to reach the held lock; what is asserted holds however far it got.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        state.deduped_emails.replace({ email("budget", "numbers"), email("offsite", "venue") });
        state.embeddings.replace({ { 1, 0 }, { -1, 0 } });
        *generation += 2;
    }
    Reply reply = cluster.wait();
    ASSERT_EQ(reply.kind, Reply::Kind::Ok) << reply.text;
    EXPECT_EQ(state.cluster_labels.copy().size(), 2u);
    EXPECT_EQ(state.clusters_generation.copy(), 7u);
}

}
