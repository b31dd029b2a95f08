/*
 * Checks deduplicate_emails and get_deduped_emails through the test Backend. The command reads the
 * scrubbed list and groups near-duplicates, storing one kept message per group in deduped_emails.
 * It also clears embeddings, cluster labels and names, and advances embeddings_generation, while
 * other slots stay as they were. The reply gives the three counts and the groups as indexes into
 * the scrubbed list, with the kept message's index first in each group. Raw texts decide the
 * grouping only when the raw list lines up with the scrubbed one; otherwise scrubbed texts do.
 */
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pipeline/email.hpp"
#include "support/harness.hpp"

using app::Reply;
using pipeline::RawEmail;
using pipeline::ScrubbedEmail;
using testing_support::Backend;

namespace {

// These are the exact texts for an empty scrubbed list and for reading results before any
// deduplication.
constexpr char kNothingScrubbed[] = "Dedup error: No scrubbed emails to deduplicate. Run scrubbing first.";
constexpr char kNothingDeduped[] = "Dedup error: No deduplicated emails available. Run deduplication first.";

// Builds a raw message with sender "from", empty recipient lists and empty remaining texts.
RawEmail raw(std::string id, std::string subject, std::string body)
{
    return { std::move(id), "from", {}, {}, std::move(subject), "", std::move(body), "" };
}

ScrubbedEmail scrubbed(std::string original_id, std::string subject, std::string body)
{
    // The scrubbed id is "s-" plus the original id, so "b" gives "s-b". Empty recipient lists and
    // the final true are the same for every message here.
    return { "s-" + original_id, std::move(original_id), "", {}, {}, std::move(subject), "", std::move(body), {}, true };
}

// Later-stage results that a de-duplication must clear, and everything it must leave alone.
void fill_other_slots(app::AppState& state)
{
    state.deduped_emails.replace({ scrubbed("old", "old", "old") });
    state.embeddings.replace({ { 0.5f } });
    state.cluster_labels.replace({ 0 });
    state.cluster_names.replace({ "theme" });
    state.email_classifications.replace({ { "work", 0.1f, 0.6f, 0.5f } });
    state.interrogation_results.replace({ scrubbed("i", "", "") });
    state.settings.replace({ "Engineer", "Law", true });
    // Generations 7 and 5 let the tests see dedup advance the embeddings generation to 8 and leave
    // clusters_generation alone.
    state.embeddings_generation.replace(7);
    state.clusters_generation.replace(5);
}

// Checks only the slots deduplication must never touch. The slots it clears are checked by each
// test, because a failed run keeps them and a successful one empties them.
void expect_untouched_besides_dedup(app::AppState& state)
{
    EXPECT_EQ(state.email_classifications.copy().size(), 1u);
    EXPECT_EQ(state.interrogation_results.copy().size(), 1u);
    EXPECT_EQ(state.settings.copy(), (app::AppSettings { "Engineer", "Law", true }));
    EXPECT_EQ(state.clusters_generation.copy(), 5u);
}

nlohmann::json ok_json(Reply const& reply)
{
    EXPECT_EQ(reply.kind, Reply::Kind::Ok) << reply.text;
    // With allow_exceptions false, bad text yields a discarded value instead of a throw, so a
    // malformed reply fails the later checks rather than aborting the test.
    return nlohmann::json::parse(reply.text, nullptr, false);
}

}

// There are raw messages but no scrubbed list, so the command errors and every slot, later stages
// included, keeps what fill_other_slots stored.
TEST(DeduplicateEmails, NothingScrubbedChangesNothing)
{
    Backend backend;
    auto& state = backend.state();
    fill_other_slots(state);
    state.raw_emails.replace({ raw("1", "a", "b") });
    EXPECT_EQ(backend.call("deduplicate_emails"), (Reply { Reply::Kind::Error, kNothingScrubbed }));
    EXPECT_EQ(state.deduped_emails.copy().size(), 1u);
    EXPECT_EQ(state.embeddings.copy().size(), 1u);
    EXPECT_EQ(state.cluster_labels.copy().size(), 1u);
    EXPECT_EQ(state.cluster_names.copy().size(), 1u);
    EXPECT_EQ(state.embeddings_generation.copy(), 7u);
    expect_untouched_besides_dedup(state);
}

// A single message forms the one group [[0]], with nothing removed.
TEST(DeduplicateEmails, OneMessage)
{
    Backend backend;
    backend.state().scrubbed_emails.replace({ scrubbed("1", "hi", "there") });
    EXPECT_EQ(backend.call("deduplicate_emails"),
        (Reply { Reply::Kind::Ok, R"({"original_count":1,"deduplicated_count":1,"removed_count":0,"groups":[[0]]})" }));
}

TEST(DeduplicateEmails, StoresTheKeptAndResetsTheLaterStages)
{
    Backend backend;
    auto& state = backend.state();
    fill_other_slots(state);
    std::vector<RawEmail> const raws {
        raw("a", "Lunch", "shall we meet at noon on Friday"),
        raw("b", "Report", "the quarterly report is attached for review"),
        raw("c", "Report", "the quarterly report is attached for review"),
        raw("d", "Travel", "my flight lands late on Sunday evening"),
    };
    std::vector<ScrubbedEmail> const scrubbeds {
        scrubbed("a", "Lunch", "shall we meet at noon on Friday"),
        scrubbed("b", "Report", "the quarterly report is attached for review"),
        scrubbed("c", "Report", "the quarterly report is attached for review!"),
        scrubbed("d", "Travel", "my flight lands late on Sunday evening"),
    };
    state.raw_emails.replace(raws);
    state.scrubbed_emails.replace(scrubbeds);

    // b's and c's scrubbed bodies differ only by "!", but their raw texts match and the lists line
    // up, so they form one group. Index 2 comes first in that group and is the one kept, which
    // gives the kept list {a, c, d}.
    EXPECT_EQ(backend.call("deduplicate_emails"),
        (Reply { Reply::Kind::Ok, R"({"original_count":4,"deduplicated_count":3,"removed_count":1,"groups":[[0],[2,1],[3]]})" }));
    std::vector<ScrubbedEmail> const kept { scrubbeds[0], scrubbeds[2], scrubbeds[3] };
    EXPECT_EQ(state.deduped_emails.copy(), kept);
    EXPECT_TRUE(state.embeddings.copy().empty());
    EXPECT_TRUE(state.cluster_labels.copy().empty());
    EXPECT_TRUE(state.cluster_names.copy().empty());
    // This is 7 from fill_other_slots plus one.
    EXPECT_EQ(state.embeddings_generation.copy(), 8u);
    // The raw and scrubbed inputs themselves are left as given.
    EXPECT_EQ(state.raw_emails.copy(), raws);
    EXPECT_EQ(state.scrubbed_emails.copy(), scrubbeds);
    expect_untouched_besides_dedup(state);

    // get_deduped_emails answers with the serialized kept list.
    EXPECT_EQ(backend.call("get_deduped_emails"), (Reply { Reply::Kind::Ok, pipeline::serialize_scrubbed_emails(kept) }));
}

TEST(DeduplicateEmails, ComparesRawTextsOnlyWhenTheListsLineUp)
{
    // Raw texts of a and b are the same; their scrubbed texts differ, and so do c's and d's.
    std::vector<RawEmail> const raws {
        raw("a", "Invoice", "please find the invoice for March attached"),
        raw("b", "Invoice", "please find the invoice for March attached"),
        raw("c", "Hello", "a quick note about tomorrow's plan"),
    };
    // Picks one of three fixed scrubbed messages by the first letter of the id.
    auto s = [](char const* id) {
        if (id[0] == 'a')
            return scrubbed("a", "Invoice", "please find the invoice for [PERSON_1] attached");
        if (id[0] == 'b')
            return scrubbed("b", "Invoice", "please find the invoice for [ORG] attached now, thanks");
        return scrubbed("c", "Hello", "a quick note about tomorrow's plan");
    };
    struct Case {
        char const* name;
        std::vector<ScrubbedEmail> scrubbed;
        char const* groups;
    };
    // In the aligned case, raw a and b match and group as [1,0]. Once the order or the length no
    // longer lines up, a's and b's differing scrubbed texts leave every message alone.
    Case const cases[] = {
        { "aligned: raw texts decide", { s("a"), s("b"), s("c") }, "[[1,0],[2]]" },
        { "same length, reordered by a review: scrubbed texts", { s("b"), s("a"), s("c") }, "[[0],[1],[2]]" },
        { "fewer after a review: scrubbed texts", { s("a"), s("b") }, "[[0],[1]]" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Backend backend;
        backend.state().raw_emails.replace(raws);
        backend.state().scrubbed_emails.replace(c.scrubbed);
        auto reply = ok_json(backend.call("deduplicate_emails"));
        EXPECT_EQ(reply["groups"].dump(), c.groups);
    }
}

TEST(DeduplicateEmails, CountsAddUpOverRandomLists)
{
    // The fixed seed gives the same 25 lists on every run. pick(bound) yields 0 to bound-1 by
    // taking the generator's output modulo bound.
    std::mt19937 random(4105);
    auto pick = [&](std::size_t bound) { return static_cast<std::size_t>(random() % bound); };
    constexpr char const* kWords[] = { "send", "the", "figures", "by", "noon", "thanks", "[PERSON_1]", "call", "me" };
    // One Backend is reused for all lists, so each run replaces the previous list's results.
    Backend backend;
    for (int list = 0; list < 25; ++list) {
        SCOPED_TRACE(list);
        std::vector<ScrubbedEmail> emails;
        // Each list holds 1 to 30 messages. Each body has 0 to 11 words from a nine-word
        // vocabulary, so repeated and empty bodies can occur.
        std::size_t n = 1 + pick(30);
        for (std::size_t i = 0; i < n; ++i) {
            std::string body;
            for (std::size_t w = pick(12); w > 0; --w)
                body += std::string(body.empty() ? "" : " ") + kWords[pick(std::size(kWords))];
            emails.push_back(scrubbed(fmt::format("{}", i), pick(2) ? "Re" : "", body));
        }
        backend.state().scrubbed_emails.replace(emails);
        auto reply = ok_json(backend.call("deduplicate_emails"));
        EXPECT_EQ(reply["original_count"], n);
        // The original count must equal the kept count plus the removed count.
        EXPECT_EQ(reply["original_count"], reply["deduplicated_count"].get<std::size_t>() + reply["removed_count"].get<std::size_t>());
        // seen counts how often each index appears, and .at throws on an index of n or more.
        // Requiring every count to be exactly 1 means the groups split 0..n-1 with no gaps or
        // repeats.
        std::vector<int> seen(n, 0);
        for (auto const& group : reply["groups"])
            for (auto const& index : group)
                ++seen.at(index.get<std::size_t>());
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<std::ptrdiff_t>(n));
        // The stored kept list must have as many messages as deduplicated_count reports.
        EXPECT_EQ(backend.state().deduped_emails.copy().size(), reply["deduplicated_count"].get<std::size_t>());
    }
}

TEST(GetDedupedEmails, FailsUntilDeduplicated)
{
    Backend backend;
    // Reading before any deduplication is an error, not an empty list.
    EXPECT_EQ(backend.call("get_deduped_emails"), (Reply { Reply::Kind::Error, kNothingDeduped }));
}
