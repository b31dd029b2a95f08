/*
 * Tests the theme clusterer: the number of clusters chosen for a message count, naming each
 * cluster by its most distinctive terms, clustering embeddings into labelled and named themes, and
 * the errors for empty, mismatched or ragged input.
 */
#include <gtest/gtest.h>

#include "pipeline/clusterer.hpp"
#include "support/matchers.hpp"

using pipeline::ThemeClusterer;
using testing_support::IsErrorText;

// Up to 3 messages each get their own cluster. The count then grows in steps, 24 → 3 and 25 → 4
// for example, up to 20 clusters, which 100000 messages still give. The stop-word list must hold
// exactly 91 words.
TEST(ThemeClusterer, ClusterCountFromMessageCount)
{
    struct Case {
        std::size_t messages;
        std::size_t clusters;
    };
    constexpr Case kCases[] = {
        { 1, 1 }, { 2, 2 }, { 3, 3 }, { 24, 3 }, { 25, 4 }, { 40, 4 }, { 41, 5 }, { 60, 5 },
        { 684, 18 }, { 685, 19 }, { 760, 19 }, { 761, 20 }, { 100000, 20 },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.messages);
        EXPECT_EQ(ThemeClusterer::cluster_count(c.messages), c.clusters);
    }
    EXPECT_EQ(pipeline::CLUSTER_STOP_WORDS.size(), 91u);
}

// Each name joins up to three terms with " / ", highest score first.
TEST(ThemeClusterer, NamesByDistinctiveTerms)
{
    struct Case {
        char const* name;
        std::vector<std::uint64_t> labels;
        std::vector<std::string> texts;
        std::size_t clusters;
        std::vector<std::string> names;
    };
    // Placeholders lose their brackets and underscores and are lower-cased, so [SORT_CODE] names
    // as "sortcode". A cluster with no message or no usable word is named from its index plus one,
    // so index 1 becomes "Cluster 2". A term found in every cluster scores 0 but can still fill a
    // name.
    Case const kCases[] = {
        { "highest score first, ties in order of appearance",
            { 0, 0, 1 }, { "budget budget forecast", "budget review", "holiday forecast" }, 2,
            { "budget / review / forecast", "holiday / forecast" } },
        { "punctuation, one letter and stop words in any case never count",
            { 0 }, { "The EMAIL -- ... a x I Sent subject: report" }, 1, { "report" } },
        { "placeholders count by their letters, [EMAIL] is a stop word",
            { 0 }, { "[SORT_CODE] [ORG] [EMAIL] [PERSON_1]" }, 1, { "sortcode / org / person1" } },
        { "a single two-byte letter is a term; letters are lower-cased",
            { 0 }, { "é Ärger ÄRGER" }, 1, { "é / ärger" } },
        { "terms in every cluster score 0 but still name it",
            { 0, 1 }, { "alpha beta gamma delta", "alpha beta gamma delta" }, 2, { "alpha / beta / gamma", "alpha / beta / gamma" } },
        { "a cluster without messages or words is numbered from 1",
            { 0, 2 }, { "invoice", "!!!" }, 3, { "invoice", "Cluster 2", "Cluster 3" } },
        { "digits of other scripts are numbers", { 0 }, { "٣٤ room42" }, 1, { "٣٤ / room42" } },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ThemeClusterer::name_clusters(c.labels, c.texts, c.clusters), c.names);
    }
}

// Thirty messages alternate between two texts, with the first coordinate's sign split by the same
// parity, and 30 messages give 4 clusters as cluster_count does for 25 to 40.
TEST(ThemeClusterer, ClustersAndNames)
{
    std::vector<std::vector<float>> embeddings;
    std::vector<std::string> texts;
    for (int i = 0; i < 30; ++i) {
        bool finance = i % 2 == 0;
        embeddings.push_back({ finance ? 1.0f : -1.0f, 0.01f * static_cast<float>(i), i % 3 == 0 ? 5.0f : 0.0f });
        texts.push_back(finance ? "Quarterly budget numbers" : "Team offsite planning");
    }
    auto result = ThemeClusterer::cluster(embeddings, texts);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->n_clusters, 4u);
    ASSERT_EQ(result->labels.size(), 30u);
    ASSERT_EQ(result->names.size(), 4u);
    for (auto label : result->labels)
        EXPECT_LT(label, 4u);
    // A second call must give the same labels.
    EXPECT_EQ(ThemeClusterer::cluster(embeddings, texts)->labels, result->labels); // the same seed every call

    // One embedding gets label 0, and its name keeps only the first three terms, so "review" is
    // left out.
    auto one = ThemeClusterer::cluster({ { 0.5f, 0.5f } }, { "Hello there, budget review" });
    ASSERT_TRUE(one);
    EXPECT_EQ(one->labels, std::vector<std::uint64_t> { 0 });
    EXPECT_EQ(one->names, std::vector<std::string> { "hello / there / budget" });
}

TEST(ThemeClusterer, Errors)
{
    using app::ErrorKind;
    // Errors carry the Cluster kind and a display text starting with "Cluster error: ". For ragged
    // rows only that prefix and the array message are fixed.
    EXPECT_THAT(ThemeClusterer::cluster({}, {}), IsErrorText(ErrorKind::Cluster, "Cluster error: No embeddings to cluster"));
    EXPECT_THAT(ThemeClusterer::cluster({ { 1 }, { 2 }, { 3 } }, { "a", "b" }),
        IsErrorText(ErrorKind::Cluster, "Cluster error: Embeddings count (3) does not match texts count (2)"));
    auto ragged = ThemeClusterer::cluster({ { 1, 2 }, { 3 } }, { "a", "b" });
    ASSERT_FALSE(ragged);
    EXPECT_TRUE(ragged.error().display().starts_with("Cluster error: Failed to build embedding array: ")) << ragged.error().display();
}
