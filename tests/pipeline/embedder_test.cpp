// The sentence embedder on the tiny fixture models with the MiniLM tokenizer. The fixtures
// give each token its own vector (zeroed where the mask is 0); cases.json holds those token
// vectors for known id rows, so the expected sentence vectors are computed here in double
// precision and compared with what the embedder returns.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pipeline/embedder.hpp"
#include "support/matchers.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using pipeline::Embedder;
using testing_support::IsError;
using testing_support::IsErrorText;
using testing_support::TempFolder;
using ::testing::StartsWith;
using Vectors = std::vector<std::vector<float>>;

// Fixture paths are built from VESTRIEL_SOURCE_DIR, so the tests read the files in the source tree
// whatever directory they run from.
fs::path onnx_fixture(std::string const& name) { return fs::path(VESTRIEL_SOURCE_DIR) / "tests" / "fixtures" / "onnx" / name; }

// Every model folder gets this one tokenizer file, whichever ONNX fixture sits beside it.
fs::path minilm_tokenizer()
{
    return fs::path(VESTRIEL_SOURCE_DIR) / "tests" / "fixtures" / "tokenizers" / "all-MiniLM-L6-v2" / "tokenizer.json";
}

// Reads the whole file in binary mode through its stream buffer; a file that cannot be opened
// gives an empty string, which json::parse then rejects by throwing.
std::string read_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

nlohmann::json const& cases()
{
    // A function-local static, so cases.json is read and parsed once on first use and shared by
    // every later test.
    static nlohmann::json const value = nlohmann::json::parse(read_file(onnx_fixture("cases.json")));
    return value;
}

// A model folder holding the named fixture as "model.onnx" and the MiniLM "tokenizer.json".
class ModelFolder {
public:
    // m_folder is built before this body runs, so path() already names a folder; an empty model
    // name leaves model.onnx out, and copy_file throws if a fixture file is missing.
    explicit ModelFolder(std::string const& model)
    {
        if (!model.empty())
            fs::copy_file(onnx_fixture(model), path() / "model.onnx");
        fs::copy_file(minilm_tokenizer(), path() / "tokenizer.json");
    }
    fs::path const& path() const { return m_folder.path(); }

private:
    TempFolder m_folder;
};

// The folder only lives until load returns, so create must have read the model and tokenizer by
// then; a failure is recorded as a non-fatal expectation and nullptr is returned, which is why
// every caller asserts non-null next.
std::unique_ptr<Embedder> load(std::string const& model)
{
    ModelFolder folder(model);
    auto embedder = Embedder::create(folder.path(), 1);
    // The streamed error text is only evaluated when the expectation fails, so error() is never
    // called on a successful create.
    EXPECT_TRUE(embedder.has_value()) << embedder.error().display();
    return embedder ? std::move(*embedder) : nullptr;
}

// Sums the squares in double and divides each value by the root; a zero vector comes back
// unchanged. Example: {3, 4} gives sum 25, root 5 and {0.6, 0.8}.
std::vector<float> normalised(std::vector<double> v)
{
    double sum = 0;
    for (double x : v)
        sum += x * x;
    std::vector<float> out;
    for (double x : v)
        out.push_back(static_cast<float>(sum > 0 ? x / std::sqrt(sum) : x));
    return out;
}

// Masked means of the case's token vectors, [rows, seq, hidden] in cases.json.
Vectors expected_pooled(nlohmann::json const& c, std::string const& model)
{
    // hidden is one top-level value in cases.json, the same for every case and model.
    std::size_t const hidden = cases()["hidden"];
    auto const& mask = c["attention_mask"];
    // The model's values are one flat row-major list of [rows, seq, hidden]; the index below takes
    // each row's mask length as seq, so all mask rows must have the same length, as a padded batch
    // has.
    std::vector<float> data = c[model];
    Vectors out;
    for (std::size_t row = 0; row < mask.size(); ++row) {
        std::size_t const seq = mask[row].size();
        std::vector<double> sum(hidden, 0.0);
        double count = 0;
        for (std::size_t t = 0; t < seq; ++t) {
            // Only a mask value of exactly 1 takes a token into the mean, which is the rule the
            // MeanPool cases hold the library to.
            if (mask[row][t] != 1)
                continue;
            for (std::size_t k = 0; k < hidden; ++k)
                sum[k] += data[(row * seq + t) * hidden + k];
            ++count;
        }
        // A row with no token in its mask keeps its zero sum, and normalised then leaves those
        // zeros as they are.
        for (double& x : sum)
            x = count > 0 ? x / count : x;
        out.push_back(normalised(sum));
    }
    return out;
}

Vectors expected_rows(nlohmann::json const& c)
{
    std::size_t const hidden = cases()["hidden"];
    // embedder_2d holds one finished vector of hidden values per text, so each slice of hidden
    // values is one row and no mask applies.
    std::vector<float> data = c["embedder_2d"];
    Vectors out;
    for (std::size_t row = 0; row * hidden < data.size(); ++row)
        out.push_back(normalised(std::vector<double>(data.begin() + row * hidden, data.begin() + (row + 1) * hidden)));
    return out;
}

void expect_near(Vectors const& actual, Vectors const& expected)
{
    // An ASSERT inside this void helper only returns from the helper; the failure is still
    // recorded, but the calling test goes on.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        ASSERT_EQ(actual[i].size(), expected[i].size()) << "row " << i;
        for (std::size_t k = 0; k < actual[i].size(); ++k)
            EXPECT_NEAR(actual[i][k], expected[i][k], 1e-5) << "row " << i << " value " << k;
    }
}

// "hello" is [CLS] 7592 [SEP] and "this is a" is [CLS] 2023 2003 1037 [SEP] in the MiniLM
// vocabulary: the id rows of the first two cases.
std::vector<std::string> const kHello { "hello" };
// "this is a" has five ids and "hello" three, so in this batch the "hello" row is padded by two
// positions.
std::vector<std::string> const kPadded { "this is a", "hello" };

TEST(Embedder, PoolsTheTokenVectorsOfEveryModelKind)
{
    struct Case {
        char const* model;
        char const* values; // the key of cases.json
        // True for a model whose output is already one vector per text; its expected rows come
        // from expected_rows instead of masked means.
        bool two_dimensional;
        // Whether the loaded model must report that it takes token type ids.
        bool has_types;
    };
    constexpr Case kCases[] = {
        { "embedder.onnx", "embedder", false, true },
        { "embedder_no_types.onnx", "embedder_no_types", false, false },
        { "embedder_2d.onnx", "embedder_2d", true, true },
    };
    for (Case const& c : kCases) {
        SCOPED_TRACE(c.model);
        auto embedder = load(c.model);
        ASSERT_NE(embedder, nullptr);
        EXPECT_EQ(embedder->has_token_type_ids(), c.has_types);
        // Index 0 and 1 are the first two entries of "cases" in cases.json, whose id rows are
        // those of kHello and kPadded.
        for (std::size_t index : { 0u, 1u }) {
            SCOPED_TRACE(index);
            auto const& data = cases()["cases"][index];
            auto vectors = embedder->embed_batch(index == 0 ? kHello : kPadded);
            ASSERT_TRUE(vectors.has_value()) << vectors.error().display();
            // The 2-D fixture averages over padding too; normalising makes that direction the
            // same as the unpadded one, so its rows still match.
            expect_near(*vectors, c.two_dimensional ? expected_rows(data) : expected_pooled(data, c.values));
        }
    }
}

// The "hello" row of a batch with a much longer text must match "hello" embedded alone; counted
// padding positions would pull that mean away.
TEST(Embedder, PaddingNeverEntersAMean)
{
    auto embedder = load("embedder.onnx");
    ASSERT_NE(embedder, nullptr);
    auto alone = embedder->embed_batch(kHello);
    std::vector<std::string> const beside_longer { "hello", "a much longer text that pads the first row with many zeros" };
    auto padded = embedder->embed_batch(beside_longer);
    ASSERT_TRUE(alone && padded);
    // Wraps the padded batch's first row in a one-row list so it lines up with the single row of
    // the lone run.
    expect_near({ (*padded)[0] }, *alone);
}

TEST(Embedder, ABatchTooLongForOneRunKeepsEachTextsVector)
{
    // Rows of up to 256 tokens: 32 of them run as several runs, each padded as the batch is.
    auto embedder = load("embedder.onnx");
    ASSERT_NE(embedder, nullptr);
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < 32; ++i) {
        std::string text;
        // Text i has 20 + 15 * i words, from 20 for the first to 485 for the last, so short texts
        // share the batch with ones long enough to be cut at 256 tokens.
        for (std::size_t word = 0; word < 20 + 15 * i; ++word)
            text += (word + i) % 3 == 0 ? "hello " : word % 2 ? "this is " : "a ";
        texts.push_back(std::move(text));
    }
    auto batch = embedder->embed_batch(texts);
    ASSERT_TRUE(batch.has_value()) << batch.error().display();
    ASSERT_EQ(batch->size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // subspan(i, 1) runs a single text on its own without copying the list.
        auto alone = embedder->embed_batch(std::span(texts).subspan(i, 1));
        ASSERT_TRUE(alone.has_value());
        // Exact equality, not a tolerance: how the batch is split into runs and padded may not
        // change a single bit of any text's vector.
        EXPECT_EQ((*batch)[i], alone->front()) << "text " << i;
    }
}

TEST(Embedder, EveryVectorHasUnitLength)
{
    auto embedder = load("embedder.onnx");
    ASSERT_NE(embedder, nullptr);
    // The empty text, a lone space, non-ASCII text and a 2000-character run go through one batch;
    // each result must still have unit length.
    std::vector<std::string> const texts { "", " ", "hello", "Ünïcödé façade — 東京", std::string(2000, 'x') };
    auto vectors = embedder->embed_batch(texts);
    ASSERT_TRUE(vectors.has_value()) << vectors.error().display();
    ASSERT_EQ(vectors->size(), texts.size());
    for (auto const& v : *vectors) {
        double sum = 0;
        // The squares are summed in double so the check's own rounding stays far below 1e-5.
        for (float x : v)
            sum += double(x) * x;
        EXPECT_NEAR(sum, 1.0, 1e-5);
    }
}

TEST(Embedder, AnEmptyListRunsNothing)
{
    // The 4-D model fails every run, so an empty result shows it was not run.
    auto embedder = load("embedder_4d.onnx");
    ASSERT_NE(embedder, nullptr);
    // An empty list must succeed with no vectors, although any run of this model would fail.
    auto vectors = embedder->embed_batch({});
    ASSERT_TRUE(vectors.has_value());
    EXPECT_TRUE(vectors->empty());
}

TEST(Embedder, OutputShapeFailures)
{
    // The shape in the 4-D message shows the batch padded to its longest text, cut at 256.
    std::string const long_text = [] {
        std::string text;
        for (int i = 0; i < 400; ++i)
            text += "word ";
        return text;
    }();
    struct Case {
        char const* name;
        char const* model;
        std::vector<std::string> texts;
        char const* display;
    };
    // IsErrorText matches each display text in full, so any change in wording or in the reported
    // numbers fails the case.
    Case const kCases[] = {
        { "four dimensions", "embedder_4d.onnx", kHello,
            "Embed error: Unexpected output tensor shape: expected 2D or 3D, got 4D ([1, 3, 1, 8])" },
        { "four dimensions, cut at 256", "embedder_4d.onnx", { "hello", long_text },
            "Embed error: Unexpected output tensor shape: expected 2D or 3D, got 4D ([2, 256, 1, 8])" },
        { "one token short", "embedder_short.onnx", kHello, "Embed error: Tokenizer seq_len (3) != model output seq_len (2)" },
        { "too few values before a short sequence", "embedder_short.onnx", kPadded,
            "Embed error: Output tensor size mismatch: expected at least 64 elements, got 32" },
    };
    for (Case const& c : kCases) {
        SCOPED_TRACE(c.name);
        auto embedder = load(c.model);
        ASSERT_NE(embedder, nullptr);
        EXPECT_THAT(embedder->embed_batch(c.texts), IsErrorText(app::ErrorKind::Embed, c.display));
    }
}

TEST(Embedder, AFailedBatchLeavesTheEmbedderUsable)
{
    struct Case {
        char const* name;
        char const* model;
        std::vector<std::string> texts;
        char const* prefix;
    };
    // A 0xff byte never occurs in UTF-8, so tokenizing that text fails; the int64 model loads but
    // extracting its output fails.
    Case const kCases[] = {
        { "text that is not UTF-8", "embedder.onnx", { "fine", "bad \xff byte" }, "Embed error: Tokenization failed: " },
        { "an int64 output", "int64_output.onnx", kHello, "Embed error: Failed to extract output tensor: " },
    };
    for (Case const& c : kCases) {
        SCOPED_TRACE(c.name);
        auto embedder = load(c.model);
        ASSERT_NE(embedder, nullptr);
        auto failed = embedder->embed_batch(c.texts);
        ASSERT_THAT(failed, IsError(app::ErrorKind::Embed));
        EXPECT_THAT(failed.error().display(), StartsWith(c.prefix));
    }
    // A fresh embedder first fails on a bad text and must then embed "hello" on the same instance,
    // so a failed call may leave nothing behind that spoils the next one.
    auto embedder = load("embedder.onnx");
    ASSERT_NE(embedder, nullptr);
    ASSERT_FALSE(embedder->embed_batch(std::vector<std::string> { "\xff" }).has_value());
    EXPECT_TRUE(embedder->embed_batch(kHello).has_value());
}

TEST(Embedder, LoadFailuresInOrder)
{
    struct Case {
        char const* name;
        char const* model;      // fixture copied as model.onnx, or none
        char const* tokenizer;  // contents of tokenizer.json, or none; "minilm" for the real one
        char const* message;    // the start of the message; "{}" stands for the folder
    };
    // Traced from the cases: both files must exist before either is parsed, since a corrupt model
    // without a tokenizer reports the missing tokenizer, and the model is loaded before the
    // tokenizer is.
    constexpr Case kCases[] = {
        { "nothing there", nullptr, nullptr, "ONNX model not found at {}/model.onnx" },
        { "no tokenizer", "embedder.onnx", nullptr, "Tokenizer not found at {}/tokenizer.json" },
        { "no tokenizer is found before a broken model is loaded", "corrupt.onnx", nullptr, "Tokenizer not found at {}/tokenizer.json" },
        { "a broken model", "corrupt.onnx", "minilm", "Failed to load ONNX model from {}/model.onnx: " },
        { "a broken tokenizer after the model has loaded", "embedder.onnx", "{\"model\": 3}", "Failed to load tokenizer: " },
    };
    for (Case const& c : kCases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        if (c.model)
            fs::copy_file(onnx_fixture(c.model), folder.path() / "model.onnx");
        // "minilm" copies the real tokenizer; any other text becomes the tokenizer file's contents
        // exactly as written.
        if (c.tokenizer && std::string(c.tokenizer) == "minilm")
            fs::copy_file(minilm_tokenizer(), folder.path() / "tokenizer.json");
        else if (c.tokenizer)
            std::ofstream(folder.path() / "tokenizer.json") << c.tokenizer;
        std::string expected = c.message;
        // Only the first "{}" is replaced by the folder path; messages are matched by prefix, so
        // the loader's detail after them may vary.
        if (auto at = expected.find("{}"); at != std::string::npos)
            expected.replace(at, 2, folder.path().string());
        auto embedder = Embedder::create(folder.path(), 1);
        ASSERT_THAT(embedder, IsError(app::ErrorKind::Embed));
        EXPECT_THAT(embedder.error().message(), StartsWith(expected));
    }
}

TEST(MeanPool, MaskValuesAndEmptyRows)
{
    // Two rows of three tokens, hidden 2. Only a mask of exactly 1 counts.
    std::vector<float> const data { 3, 4, 100, 100, 0, 2, /* row 1 */ 5, 5, 6, 6, 7, 7 };
    struct Case {
        char const* name;
        std::vector<std::int64_t> mask;
        Vectors expected;
    };
    // All in: row 0 sums to (103, 106) and row 1 to (18, 18), equal halves. Padding left out:
    // tokens 0 and 2 of row 0 give (3, 6) and row 1 has none, a zero vector. Only 1 counts: 2 and
    // -1 are skipped, so row 0 keeps (3, 4), giving (0.6, 0.8), and row 1 keeps (6, 6).
    Case const kCases[] = {
        { "all in", { 1, 1, 1, 1, 1, 1 }, { normalised({ 103, 106 }), { 0.7071068f, 0.7071068f } } },
        { "padding left out", { 1, 0, 1, 0, 0, 0 }, { normalised({ 3, 6 }), { 0, 0 } } },
        { "only exactly 1 counts", { 1, 2, -1, 0, 1, 0 }, { { 0.6f, 0.8f }, { 0.7071068f, 0.7071068f } } },
    };
    for (Case const& c : kCases) {
        SCOPED_TRACE(c.name);
        expect_near(pipeline::mean_pool(data, c.mask, 2, 3, 2), c.expected);
    }
    std::vector<std::int64_t> const short_mask { 1, 1 };
    // A mask of two values for two rows of three tokens gives an empty result instead of a read
    // past the mask.
    EXPECT_TRUE(pipeline::mean_pool(data, short_mask, 2, 3, 2).empty());
}

TEST(L2Normalise, ZeroAndNaNStayAsTheyAre)
{
    // A zero vector has no length to divide by, so every value, signed zero included, stays as it
    // is.
    std::vector<float> zeros { 0.0f, -0.0f, 0.0f };
    pipeline::l2_normalise(zeros);
    EXPECT_EQ(zeros, (std::vector<float> { 0.0f, -0.0f, 0.0f }));
    // A NaN length leaves the values unchanged, so the 1.0 beside the NaN is not turned into NaN.
    std::vector<float> nan { NAN, 1.0f };
    pipeline::l2_normalise(nan);
    EXPECT_TRUE(std::isnan(nan[0]));
    EXPECT_EQ(nan[1], 1.0f);
    std::vector<float> v { 3.0f, 4.0f };
    pipeline::l2_normalise(v);
    // 3-4-5: the length is 5, and the results must equal 0.6f and 0.8f exactly.
    EXPECT_EQ(v, (std::vector<float> { 0.6f, 0.8f }));
}

}
