/*
 * Checks cluster_emails, get_cluster_labels and get_cluster_emails through the test Backend,
 * seeding AppState slots directly instead of running the earlier stages. fill stores six
 * deduplicated messages with one two-value embedding each, in the same order. A successful run
 * stores one label per message and copies embeddings_generation into clusters_generation. While
 * the two generations match, a later call answers from the stored labels and names. A failed run
 * leaves the stored labels and generation as they were.
 */
#include <gtest/gtest.h>

#include "support/harness.hpp"

using app::Reply;
using testing_support::Backend;

namespace {

// Both ids are set to the subject, so the three "budget" messages share an id, and so do the three
// "offsite" ones.
pipeline::ScrubbedEmail email(std::string subject, std::string body)
{
    pipeline::ScrubbedEmail e;
    e.id = subject;
    e.original_id = subject;
    e.subject_scrubbed = std::move(subject);
    e.body_scrubbed = std::move(body);
    return e;
}

// Six messages in two obvious groups.
void fill(app::AppState& state)
{
    state.deduped_emails.replace({ email("budget", "forecast q3"), email("budget", "forecast q4"), email("budget", "numbers"),
        email("offsite", "venue"), email("offsite", "agenda"), email("offsite", "travel") });
    // The first three vectors lie near (1,0) and the next two near (-1,0); the sixth, (-5,3), is
    // set apart. The test below expects three rows from these six.
    state.embeddings.replace({ { 1, 0 }, { 1, 0.1f }, { 1, 0.2f }, { -1, 0 }, { -1, 0.1f }, { -5, 3 } });
}

Reply ok(std::string text) { return { Reply::Kind::Ok, std::move(text) }; }
Reply error(std::string text) { return { Reply::Kind::Error, std::move(text) }; }

}

// Each missing input has its own error. Clustering needs embeddings even when labels are already
// stored, and listing members needs labels, while get_cluster_labels on a fresh backend answers an
// empty list.
TEST(ClusterCommands, NothingToWorkOn)
{
    Backend backend;
    backend.state().cluster_labels.replace({ 0, 1 });
    EXPECT_EQ(backend.call("cluster_emails"), error("Cluster error: No embeddings available. Run embedding first."));
    Backend fresh;
    EXPECT_EQ(fresh.call("get_cluster_labels"), ok("[]"));
    EXPECT_EQ(fresh.call("get_cluster_emails", R"({"clusterId":0})"), error("Cluster error: No cluster labels available. Run clustering first."));
}

TEST(ClusterCommands, ClustersStoresAndAnswersRows)
{
    Backend backend;
    fill(backend.state());
    // Generation 4 is arbitrary, so the test can see it copied into clusters_generation after the
    // run.
    backend.state().embeddings_generation.replace(4);
    Reply reply = backend.call("cluster_emails");
    ASSERT_EQ(reply.kind, Reply::Kind::Ok) << reply.text;
    auto rows = platform::json::parse_strict(reply.text).value();
    ASSERT_EQ(rows.size(), 3u);
    std::uint64_t total = 0;
    // Rows come in cluster id order starting at 0, and their email counts must add up to the six
    // messages.
    for (std::size_t c = 0; c < rows.size(); ++c) {
        EXPECT_EQ(rows[c]["cluster_id"], c);
        EXPECT_TRUE(rows[c]["name"].is_string());
        total += rows[c]["email_count"].get<std::uint64_t>();
    }
    EXPECT_EQ(total, 6u);
    EXPECT_TRUE(reply.text.starts_with(R"([{"cluster_id":0,"name":)"));
    EXPECT_EQ(backend.state().cluster_labels.copy().size(), 6u);
    EXPECT_EQ(backend.state().clusters_generation.copy(), 4u);

    // The messages of one cluster, and of a cluster nobody carries.
    auto labels = backend.state().cluster_labels.copy();
    // fmt::format turns doubled braces into literal ones, so labels[0] = 2 gives {"clusterId":2}.
    // The member count must equal how many labels hold that id.
    Reply members = backend.call("get_cluster_emails", fmt::format(R"({{"clusterId":{}}})", labels[0]));
    ASSERT_EQ(members.kind, Reply::Kind::Ok);
    EXPECT_EQ(platform::json::parse_strict(members.text)->size(), static_cast<std::size_t>(std::count(labels.begin(), labels.end(), labels[0])));
    // An id that no message carries gives an empty list, not an error.
    EXPECT_EQ(backend.call("get_cluster_emails", R"({"clusterId":99})"), ok("[]"));
}

TEST(ClusterCommands, ReusesStoredClustersUntilTheEmbeddingsChange)
{
    Backend backend;
    fill(backend.state());
    ASSERT_EQ(backend.call("cluster_emails").kind, Reply::Kind::Ok);
    // A stored result that clustering would never produce shows whether it was reused.
    backend.state().cluster_labels.replace({ 0, 0, 1, 1, 0, 1 });
    backend.state().cluster_names.replace({ "kept a", "kept b", "kept c" });
    // Labels {0,0,1,1,0,1} give three messages in each of clusters 0 and 1. No message carries id
    // 2, so "kept c" gets no row: rows follow the labels present, and names are taken by index.
    EXPECT_EQ(backend.call("cluster_emails"),
        ok(R"([{"cluster_id":0,"name":"kept a","email_count":3},{"cluster_id":1,"name":"kept b","email_count":3}])"));

    // A new embedding run advances the generation: cluster anew.
    backend.state().embeddings_generation.replace(backend.state().embeddings_generation.copy() + 1);
    Reply fresh = backend.call("cluster_emails");
    ASSERT_EQ(fresh.kind, Reply::Kind::Ok);
    EXPECT_EQ(fresh.text.find("kept"), std::string::npos);
    // After clustering anew, clusters_generation catches up with the advanced embeddings
    // generation.
    EXPECT_EQ(backend.state().clusters_generation.copy(), backend.state().embeddings_generation.copy());
}

TEST(ClusterCommands, ClusteringFailureKeepsTheStoredResult)
{
    Backend backend;
    fill(backend.state());
    // Replaces the six messages from fill with one and keeps the six embeddings, so the counts
    // disagree. The inner cluster error appears nested inside the command's own error text.
    backend.state().deduped_emails.replace({ email("only", "one") });
    backend.state().cluster_labels.replace({ 1 });
    backend.state().clusters_generation.replace(9);
    EXPECT_EQ(backend.call("cluster_emails"),
        error("Cluster error: Clustering failed: Cluster error: Embeddings count (6) does not match texts count (1)"));
    // The failed run keeps the hand-set labels {1} and generation 9.
    EXPECT_EQ(backend.state().cluster_labels.copy(), std::vector<std::size_t> { 1 });
    EXPECT_EQ(backend.state().clusters_generation.copy(), 9u);
}
