// The named-entity pass over the tiny token classifier: its label is the token id modulo 9
// (ids 3, 12, ... tie labels 0 and 3, which gives 3). The tiny tokenizer's vocabulary picks
// the ids: Ann 1 (begin person), Smith 2, Acme 3 (begin organisation), Bank 4, Paris 5
// (begin location), Euro 7 (begin misc), X 10 (begin person), Jones 11 (inside person),
// IT 12, É 19 (begin person); [CLS], [SEP], [UNK], "the", "met", "." and "word" are outside.

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pipeline/ner/model_pass.hpp"
#include "platform/tokenizer/tokenizer.hpp"
#include "support/matchers.hpp"

namespace {

using pipeline::Entity;
using pipeline::EntityKind;
using pipeline::NerScrubber;
using testing_support::IsError;
using testing_support::IsErrorText;

std::filesystem::path const kSource = VESTRIEL_SOURCE_DIR;
std::filesystem::path const kModel = kSource / "tests/fixtures/onnx/token_classifier.onnx";
std::filesystem::path const kTokenizer = kSource / "tests/fixtures/ner/tokenizer.json";

// A temporary folder laid out the way from_dir reads it, with model.onnx and tokenizer.json. It is
// deleted when its owner goes out of scope.
struct ModelFolder {
    std::filesystem::path path;

    explicit ModelFolder(std::filesystem::path const& model, std::filesystem::path const& tokenizer = kTokenizer)
    {
        // The name joins gtest's random seed, the current test's name and the model file's stem.
        // Cases in one test that load different models therefore get separate folders.
        path = std::filesystem::temp_directory_path() / ("ner_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_"
            + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + model.stem().string());
        std::filesystem::create_directories(path);
        // An empty path leaves that file out. This is how the missing-tokenizer case is built.
        if (!model.empty())
            std::filesystem::copy_file(model, path / "model.onnx", std::filesystem::copy_options::overwrite_existing);
        if (!tokenizer.empty())
            std::filesystem::copy_file(tokenizer, path / "tokenizer.json", std::filesystem::copy_options::overwrite_existing);
    }
    ~ModelFolder() { std::filesystem::remove_all(path); }
};

// The folder is removed when this returns, yet the tests go on predicting with the scrubber, so
// they rely on from_dir having read both files by then. After a failed load it returns null, with
// the error already reported.
std::unique_ptr<NerScrubber> load(std::filesystem::path const& model = kModel)
{
    ModelFolder folder(model);
    auto scrubber = NerScrubber::from_dir(folder.path);
    EXPECT_TRUE(scrubber.has_value()) << scrubber.error().display();
    return scrubber ? std::move(*scrubber) : nullptr;
}

// Each copy is "word ", 5 bytes and one outside token, so text after filler(n) starts at byte 5 ×
// n. With filler(509) + "Ann", Ann starts at 2545.
std::string filler(std::size_t words)
{
    std::string text;
    for (std::size_t i = 0; i < words; ++i)
        text += "word ";
    return text;
}

TEST(NerModel, LoadingFailuresNameTheirCause)
{
    // Nothing exists there; the message names the model's path.
    auto const missing = std::filesystem::path("/nonexistent/ner");
    EXPECT_THAT(NerScrubber::from_dir(missing),
        IsErrorText(app::ErrorKind::Scrub, "Scrub error: NER model not found at /nonexistent/ner/model.onnx. Download it first."));
    {
        // The model is present and the tokenizer left out, so the error names tokenizer.json
        // inside the folder.
        ModelFolder folder(kModel, "");
        EXPECT_THAT(NerScrubber::from_dir(folder.path),
            IsErrorText(app::ErrorKind::Scrub,
                fmt::format("Scrub error: NER tokenizer not found at {}. Download it first.", (folder.path / "tokenizer.json").string())));
    }
    {
        // A corrupt model file; only the message's prefix is fixed, so only that is checked.
        ModelFolder folder(kSource / "tests/fixtures/onnx/corrupt.onnx");
        auto loaded = NerScrubber::from_dir(folder.path);
        ASSERT_THAT(loaded, IsError(app::ErrorKind::Scrub));
        EXPECT_THAT(loaded.error().display(),
            ::testing::StartsWith(fmt::format("Scrub error: Failed to load NER ONNX model from {}: ", (folder.path / "model.onnx").string())));
    }
    {
        // A JSON fixture stands in for tokenizer.json; the error's prefix is checked.
        ModelFolder folder(kModel, kSource / "tests/fixtures/onnx/cases.json");
        auto loaded = NerScrubber::from_dir(folder.path);
        ASSERT_THAT(loaded, IsError(app::ErrorKind::Scrub));
        EXPECT_THAT(loaded.error().display(), ::testing::StartsWith("Scrub error: Failed to load NER tokenizer: "));
    }
}

TEST(NerModel, FindsEntitiesWithByteOffsets)
{
    auto scrubber = load();
    ASSERT_TRUE(scrubber);
    struct Case {
        char const* name;
        std::string text;
        std::vector<Entity> entities;
    };
    Case const cases[] = {
        { "empty text", "", {} },
        { "person and organisation", "Ann Smith met the Acme Bank.",
            { { "Ann Smith", 0, 9, EntityKind::Person }, { "Acme Bank", 18, 27, EntityKind::Organization } } },
        { "tie gives begin-organisation", "IT", { { "IT", 0, 2, EntityKind::Organization } } },
        { "inside without begin", "the Jones", { { "Jones", 4, 9, EntityKind::Person } } },
        { "location and misc", "Paris Euro", { { "Paris", 0, 5, EntityKind::Location }, { "Euro", 6, 10, EntityKind::Misc } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The single-run and chunked paths must give the same entities, each once, even though a
        // short text can already make overlapping chunks.
        auto found = scrubber->predict_entities(c.text);
        ASSERT_TRUE(found.has_value()) << found.error().display();
        EXPECT_EQ(*found, c.entities);
        auto chunked = scrubber->predict_entities_chunked(c.text);
        ASSERT_TRUE(chunked.has_value()) << chunked.error().display();
        EXPECT_EQ(*chunked, c.entities);
    }
}

TEST(NerModel, UnexpectedOutputsAreErrors)
{
    struct Case {
        char const* model;
        char const* message;
    };
    // Models whose output is not three-dimensional. The message shows each model's own output
    // shape.
    constexpr Case kCases[] = {
        { "embedder_2d.onnx", "Scrub error: NER unexpected output shape: [1, 8]" },
        { "embedder_4d.onnx", "Scrub error: NER unexpected output shape: [1, 3, 1, 8]" },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.model);
        auto scrubber = load(kSource / "tests/fixtures/onnx" / c.model);
        ASSERT_TRUE(scrubber);
        EXPECT_THAT(scrubber->predict_entities("Ann"), IsErrorText(app::ErrorKind::Scrub, c.message));
    }
    // This output has the expected layout but holds int64 values, and extraction fails on it.
    auto typed = load(kSource / "tests/fixtures/onnx/int64_output.onnx");
    ASSERT_TRUE(typed);
    auto found = typed->predict_entities("Ann");
    ASSERT_THAT(found, IsError(app::ErrorKind::Scrub));
    EXPECT_THAT(found.error().display(), ::testing::StartsWith("Scrub error: NER output extraction failed: "));
}

TEST(NerModel, TokenLimitAndChunks)
{
    auto scrubber = load();
    ASSERT_TRUE(scrubber);
    // [CLS] + 509 words + Ann + [SEP] = 512 tokens: one run sees the name.
    auto at_limit = scrubber->predict_entities_chunked(filler(509) + "Ann");
    ASSERT_TRUE(at_limit.has_value()) << at_limit.error().display();
    // 2545 = 509 × 5 bytes of filler.
    EXPECT_EQ(*at_limit, (std::vector<Entity> { { "Ann", 2545, 2548, EntityKind::Person } }));
    // 513 tokens in one segment: read in pieces, the name at the end too.
    auto over = scrubber->predict_entities_chunked(filler(510) + "Ann");
    ASSERT_TRUE(over.has_value()) << over.error().display();
    EXPECT_EQ(*over, (std::vector<Entity> { { "Ann", 2550, 2553, EntityKind::Person } }));

    // Three lines of 200 words: each chunk holds two, so the middle line and the last are both
    // seen twice, and their names are reported once.
    std::string const text = "Ann " + filler(198) + "Acme\n" + filler(199) + "Acme\n" + filler(198) + "Smith Jones";
    auto chunked = scrubber->predict_entities_chunked(text);
    ASSERT_TRUE(chunked.has_value()) << chunked.error().display();
    EXPECT_EQ(*chunked,
        (std::vector<Entity> {
            { "Ann", 0, 3, EntityKind::Person },
            { "Acme", 994, 998, EntityKind::Organization },
            { "Acme", 1994, 1998, EntityKind::Organization },
            { "Smith Jones", text.size() - 11, text.size(), EntityKind::Person },
        }));
    // Every reported span must cut exactly its own text out of the input, across all the chunks
    // merged.
    for (auto const& entity : *chunked)
        EXPECT_EQ(text.substr(entity.start, entity.end - entity.start), entity.text);
}

// Like filler, but for any word; each copy keeps a trailing blank.
std::string repeat(std::string_view word, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += word;
        text += ' ';
    }
    return text;
}

// Texts whose chunks used to reach the token limit: every name is found, each once, wherever
// the cuts fall. "word.word" is three tokens, "word," two.
TEST(NerModel, LongTextsAreReadWhole)
{
    auto scrubber = load();
    ASSERT_TRUE(scrubber);
    auto const tokenizer = platform::tokenizer::Tokenizer::from_file(kTokenizer);
    ASSERT_TRUE(tokenizer.has_value()) << tokenizer.error();

    struct Name {
        std::string text;
        EntityKind kind;
    };
    struct Case {
        char const* name;
        std::string text;
        std::vector<Name> names; // in text order, each found once
        std::string on_a_cut;    // a name that some chunk ends inside of
    };
    // 392 + 3 words, Acme, 3 words, Ann Smith, 1096 words and X Jones make 1,499 one-token words.
    // Acme is word 395, inside the 8-word overlap after the first piece. That piece of 400 words
    // ends after Ann, word 399, cutting it from Smith.
    std::string const cut_segment
        = repeat("word", 392) + "word word word Acme " + repeat("word", 3) + "Ann Smith " + repeat("word", 1096) + "X Jones";
    Case const cases[] = {
        { "a 400-word line of 1,196 tokens with a name in its last words, then more",
            repeat("word.word", 398) + "Ann Smith\n" + repeat("word", 50) + "Acme",
            { { "Ann Smith", EntityKind::Person }, { "Acme", EntityKind::Organization } }, "" },
        { "four lines of 100 words, the third ending with a name",
            repeat("word,", 100) + "\n" + repeat("word,", 100) + "\n" + repeat("word,", 98) + "Ann Smith\n" + repeat("word,", 100),
            { { "Ann Smith", EntityKind::Person } }, "" },
        // 1,499 words of one token: pieces of 400 words, the next one starting 8 words back,
        // so Acme lies in the overlap and Ann Smith on the first cut.
        { "one segment of 1,501 tokens without sentence ends", cut_segment,
            { { "Acme", EntityKind::Organization }, { "Ann Smith", EntityKind::Person }, { "X Jones", EntityKind::Person } },
            "Ann Smith" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto whole = tokenizer->encode(c.text);
        ASSERT_TRUE(whole.has_value()) << whole.error();
        // Each case must really need chunks, or it would not test the cuts.
        ASSERT_GT(whole->size(), pipeline::kNerTokenLimit);
        auto const chunks = pipeline::ner::split_chunks(c.text, *whole);
        for (auto const& chunk : chunks) {
            auto encoding = tokenizer->encode(c.text.substr(chunk.start, chunk.end - chunk.start));
            ASSERT_TRUE(encoding.has_value()) << encoding.error();
            EXPECT_LE(encoding->size(), pipeline::kNerTokenLimit);
        }
        if (!c.on_a_cut.empty()) {
            auto const at = c.text.find(c.on_a_cut);
            // Some chunk must end strictly inside the name. Finding the name whole then shows the
            // overlap joined the two parts.
            EXPECT_TRUE(std::ranges::any_of(chunks, [&](auto const& chunk) { return chunk.end > at && chunk.end < at + c.on_a_cut.size(); }));
        }

        auto found = scrubber->predict_entities_chunked(c.text);
        ASSERT_TRUE(found.has_value()) << found.error().display();
        std::vector<Entity> expected;
        std::size_t from = 0;
        for (auto const& name : c.names) {
            // Expected offsets come from searching for each name after the previous one. A name
            // reported twice or out of order then fails the comparison.
            auto const at = c.text.find(name.text, from);
            ASSERT_NE(at, std::string::npos);
            expected.push_back({ name.text, at, at + name.text.size(), name.kind });
            from = at + name.text.size();
        }
        EXPECT_EQ(*found, expected);
    }
}

TEST(NerModel, TruncationSurvivesAFailedCount)
{
    auto scrubber = load();
    ASSERT_TRUE(scrubber);
    // 0xFF is never valid in UTF-8, and the chunked path returns an error for it.
    EXPECT_THAT(scrubber->predict_entities_chunked("bad \xff byte"), IsError(app::ErrorKind::Scrub));
    // Still cut at 512 tokens: the name past the limit is not seen.
    auto found = scrubber->predict_entities(filler(600) + "Ann");
    ASSERT_TRUE(found.has_value()) << found.error().display();
    // The 600 fillers take all tokens up to the limit, so Ann, word 601, is dropped and nothing is
    // found.
    EXPECT_EQ(*found, std::vector<Entity> {});
}

}
