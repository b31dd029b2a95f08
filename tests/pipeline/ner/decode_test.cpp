#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pipeline/ner/model_pass.hpp"
#include "support/matchers.hpp"

namespace {

using pipeline::Entity;
using pipeline::EntityKind;
using pipeline::ner::Chunk;
using pipeline::ner::TokenRange;

TEST(NerLabels, HighestScoreWinsAndTiesGoToTheHigherId)
{
    struct Case {
        char const* name;
        std::vector<float> scores;
        std::vector<std::int64_t> shape;
        std::vector<std::uint32_t> labels;
    };
    Case const cases[] = {
        { "highest score", { 0, 1, 9, 2, /**/ 7, 1, 1, 1 }, { 1, 2, 4 }, { 2, 0 } },
        { "tie of 0 and 3 gives 3", { 5, 0, 0, 5, 0 }, { 1, 1, 5 }, { 3 } },
        { "three-way tie gives the last", { 1, 1, 1 }, { 1, 1, 3 }, { 2 } },
        { "negative scores compared as they are", { -3, -1, -2 }, { 1, 1, 3 }, { 1 } },
        { "ids above 8 are kept for the merge to ignore", { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4 }, { 1, 1, 11 }, { 10 } },
        { "one label: all outside", { 9, 9 }, { 1, 2, 1 }, { 0, 0 } },
        { "no labels: all outside", {}, { 1, 2, 0 }, { 0, 0 } },
        { "batch dimension not looked at", { 0, 1 }, { 7, 1, 2 }, { 1 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto labels = pipeline::ner::decode_labels(c.scores, c.shape, c.labels.size());
        ASSERT_TRUE(labels.has_value()) << labels.error().display();
        EXPECT_EQ(*labels, c.labels);
    }
}

// An unexpected model must give an error, never a read past its scores.
TEST(NerLabels, ShapesThatDoNotFitTheTokensAreErrors)
{
    struct Case {
        char const* name;
        std::vector<float> scores;
        std::vector<std::int64_t> shape;
        std::size_t tokens;
        char const* message;
    };
    Case const cases[] = {
        { "two dimensions", { 0, 1 }, { 1, 2 }, 2, "Scrub error: NER unexpected output shape: [1, 2]" },
        { "four dimensions", { 0, 1 }, { 1, 1, 1, 2 }, 1, "Scrub error: NER unexpected output shape: [1, 1, 1, 2]" },
        { "fewer rows than tokens", { 0, 1, 0, 1 }, { 1, 2, 2 }, 3, "Scrub error: NER unexpected output shape: [1, 2, 2]" },
        { "more rows than tokens", { 0, 1, 0, 1 }, { 1, 2, 2 }, 1, "Scrub error: NER unexpected output shape: [1, 2, 2]" },
        { "shape larger than the scores", { 0, 1 }, { 1, 2, 2 }, 2, "Scrub error: NER unexpected output shape: [1, 2, 2]" },
        { "negative dimension", {}, { 1, 1, -2 }, 1, "Scrub error: NER unexpected output shape: [1, 1, -2]" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto labels = pipeline::ner::decode_labels(c.scores, c.shape, c.tokens);
        EXPECT_THAT(labels, testing_support::IsErrorText(app::ErrorKind::Scrub, c.message));
    }
}

TEST(NerLabels, BioTagsMergeOverTokenRanges)
{
    //                      0         1         2
    //                      0123456789012345678901234
    std::string const text = "Ann Lee met Acme Co here";
    std::vector<TokenRange> const words { { 0, 0 }, { 0, 3 }, { 4, 7 }, { 8, 11 }, { 12, 16 }, { 17, 19 }, { 20, 24 }, { 0, 0 } };
    auto person = [&](std::size_t s, std::size_t e) { return Entity { text.substr(s, e - s), s, e, EntityKind::Person }; };
    auto org = [&](std::size_t s, std::size_t e) { return Entity { text.substr(s, e - s), s, e, EntityKind::Organization }; };
    struct Case {
        char const* name;
        std::vector<std::uint32_t> labels;
        std::vector<Entity> entities;
    };
    Case const cases[] = {
        { "begin and inside", { 0, 1, 2, 0, 3, 4, 0, 0 }, { person(0, 7), org(12, 19) } },
        { "inside without begin opens", { 0, 2, 2, 0, 4, 4, 0, 0 }, { person(0, 7), org(12, 19) } },
        { "inside of another kind closes and opens", { 0, 1, 4, 0, 0, 0, 0, 0 }, { person(0, 3), org(4, 7) } },
        { "begin of the same kind closes and opens", { 0, 1, 1, 0, 0, 0, 0, 0 }, { person(0, 3), person(4, 7) } },
        { "outside labels and ids above 8 close", { 0, 1, 9, 1, 0, 0, 0, 0 }, { person(0, 3), person(8, 11) } },
        { "final special token closes at the last word", { 0, 0, 0, 0, 0, 0, 1, 0 }, { person(20, 24) } },
        { "the special token's label does not matter", { 1, 0, 0, 0, 0, 0, 1, 2 }, { person(20, 24) } },
        { "location and misc kinds", { 0, 5, 6, 0, 7, 8, 0, 0 },
            { Entity { "Ann Lee", 0, 7, EntityKind::Location }, Entity { "Acme Co", 12, 19, EntityKind::Misc } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pipeline::ner::merge_entities(text, c.labels, words), c.entities);
    }
}

TEST(NerLabels, WhiteSpaceOnlyEntitiesAreDroppedAndOuterSpacesKept)
{
    std::string const text = "a \u00a0 b";
    // A token over the blanks alone, then one that takes the blank before "b" along.
    std::vector<TokenRange> const ranges { { 1, 5 }, { 0, 1 }, { 4, 6 }, { 6, 6 } };
    EXPECT_EQ(pipeline::ner::merge_entities(text, std::vector<std::uint32_t> { 1, 0, 0, 0 }, ranges), std::vector<Entity> {});
    EXPECT_EQ(pipeline::ner::merge_entities(text, std::vector<std::uint32_t> { 0, 0, 3, 0 }, ranges),
        (std::vector<Entity> { { " b", 4, 6, EntityKind::Organization } }));
    // An entity still open after the last token ends with that token, its blank kept.
    EXPECT_EQ(pipeline::ner::merge_entities(text, std::vector<std::uint32_t> { 1 }, std::vector<TokenRange> { { 0, 2 } }),
        (std::vector<Entity> { { "a ", 0, 2, EntityKind::Person } }));
}

std::string words(std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += i + 1 == count ? "w" : "w ";
    return text;
}

TEST(NerChunks, SegmentsAtLinesAndSentenceEndsFollowedByASpace)
{
    struct Case {
        char const* name;
        std::string text;
        std::vector<Chunk> chunks;
    };
    std::string const long_sentence = words(300) + ". ";
    std::string const line = words(300) + "\n";
    Case const cases[] = {
        { "empty text is one chunk", "", { { 0, 0 } } },
        // The chunk that reaches the end holds three segments: its last one follows alone.
        { "short text", "One. Two! Three?", { { 0, 16 }, { 10, 16 } } },
        // 300 + 300 words exceed 400: each chunk shares its last segment with the next one.
        { "sentences packed and shared", long_sentence + long_sentence + "end",
            { { 0, 601 }, { 601, 1205 }, { 1202, 1205 } } },
        { "lines packed and shared", line + line, { { 0, 600 }, { 600, 1200 } } },
        { "full stop before a letter or newline is no boundary", words(300) + ".x " + words(300) + ".\n" + words(300),
            { { 0, 1203 }, { 1203, 1802 } } },
        { "one segment over 400 words is a chunk of its own", words(900), { { 0, 1799 } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pipeline::ner::split_chunks(c.text), c.chunks);
    }
}

}
