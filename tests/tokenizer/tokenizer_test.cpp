// Properties and failures of the tokenizer beyond the reference comparison.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/parallel.hpp"
#include "platform/text.hpp"
#include "platform/tokenizer/bert_chars.hpp"
#include "platform/tokenizer/normalized.hpp"
#include "tokenizer/reference_support.hpp"

namespace {

using namespace platform::tokenizer;
using ::testing::HasSubstr;

// Collects the text of every record in every batch of every case under the "minilm-embedder"
// setting of the reference expectations, in file order; other settings are skipped, and the result
// is empty if that setting is absent.
std::vector<std::string> fixture_texts()
{
    std::vector<std::string> texts;
    for (auto const& setting : reference::expected()) {
        if (setting["name"] != "minilm-embedder")
            continue;
        for (auto const& entry : setting["cases"])
            for (auto const& record : entry["batch"])
                texts.push_back(record["text"]);
    }
    return texts;
}

// Loads the named tokenizer file and switches off truncation and padding, so an encoding holds
// every token of the text and no filler positions; a load failure is recorded as a non-fatal test
// failure that carries the loader's message.
Tokenizer load(std::string const& name)
{
    auto tokenizer = Tokenizer::from_file(reference::tokenizer_path(name));
    EXPECT_TRUE(tokenizer.has_value()) << tokenizer.error();
    tokenizer->no_truncation();
    tokenizer->no_padding();
    return *tokenizer;
}

// What clean_text drops from a slice of the original text.
std::string without_dropped(std::string_view slice)
{
    std::string out;
    // decode_utf8 moves `at` past one character, while `start` keeps where it began, so the
    // original bytes of a kept character are appended as they are rather than re-encoded.
    for (std::size_t at = 0; at < slice.size();) {
        std::size_t start = at;
        char32_t c = decode_utf8(slice, at);
        // `at` has already moved, so `continue` skips the character without looping forever; for
        // example "a\x01b" gives "ab".
        if (c == 0 || c == 0xFFFD || bert::is_control(c))
            continue;
        out.append(slice.substr(start, at - start));
    }
    return out;
}

TEST(Tokenizer, EveryRangeSlicesBackToItsToken)
{
    // The cased file keeps text as it is, so a token's range must hold exactly the token's
    // characters (less what clean_text drops); for the uncased file the range must still be
    // a non-empty, whole-character slice without white space at its ends.
    for (char const* name : { "ner", "minilm" }) {
        SCOPED_TRACE(name);
        Tokenizer tokenizer = load(name);
        bool cased = std::string(name) == "ner";
        // An unknown token stands for text it does not spell, so its range can only get the
        // general checks, never the comparison with the token.
        std::uint32_t unknown = *tokenizer.token_to_id("[UNK]");
        for (auto const& text : fixture_texts()) {
            auto encoding = tokenizer.encode(text);
            ASSERT_TRUE(encoding.has_value()) << encoding.error();
            // Start of the last non-empty range; ranges may repeat a start but must never move
            // backwards through the text.
            std::uint32_t previous_start = 0;
            for (std::size_t i = 0; i < encoding->size(); ++i) {
                Span span = encoding->offsets[i];
                // A range with no characters has nothing to slice, so it takes no part in the
                // order check either.
                if (span.start == span.end)
                    continue;
                ASSERT_LE(span.end, text.size()) << text;
                // Pieces of one decomposed character (a Hangul syllable) share its range.
                ASSERT_GE(span.start, previous_start) << text;
                previous_start = span.start;
                std::string_view slice = std::string_view(text).substr(span.start, span.end - span.start);
                // A valid slice shows that both ends of the range fall on character boundaries.
                ASSERT_TRUE(platform::text::is_valid_utf8(slice)) << text;
                std::size_t at = 0;
                EXPECT_FALSE(bert::is_whitespace(decode_utf8(slice, at))) << text;
                std::string_view token = *tokenizer.id_to_token(encoding->ids[i]);
                // The uncased file changes the text it reads, so its tokens cannot be matched byte
                // for byte against the slice.
                if (!cased || encoding->ids[i] == unknown)
                    continue;
                // The "##" marks a piece that continues a word; the text itself does not hold
                // these two characters.
                if (token.starts_with("##"))
                    token.remove_prefix(2);
                // A bracketed token that matches its slice exactly was written in the text as it
                // stands, so there is nothing more to compare.
                if (token.starts_with("[") && token.ends_with("]") && slice == token)
                    continue;
                // For example, the slice "hel\x01lo" matches the token "hello" once the control
                // character is dropped.
                EXPECT_EQ(without_dropped(slice), token) << text;
            }
        }
    }
}

// The fixture is taken three times, with 0, 1 and 2 "!" appended, so the batch is three times as
// long and no text repeats; the same batch through a pool of one thread and a pool of eight
// threads must give equal encodings.
TEST(Tokenizer, BatchFromOneAndEightThreadsIsIdentical)
{
    auto tokenizer = Tokenizer::from_file(reference::tokenizer_path("minilm"));
    ASSERT_TRUE(tokenizer.has_value());
    std::vector<std::string> texts;
    for (int round = 0; round < 3; ++round)
        for (auto& text : fixture_texts())
            texts.push_back(text + std::string(static_cast<std::size_t>(round), '!'));
    ASSERT_TRUE(tokenizer->set_truncation({ .max_length = 256 }).has_value());
    // Padding with default options is on here, so a batch encoding may hold filler positions; the
    // attention mask marks them apart.
    tokenizer->set_padding({});
    platform::parallel::Pool one(1);
    platform::parallel::Pool eight(8);
    auto serial = tokenizer->encode_batch(std::span<std::string const>(texts), one);
    auto parallel = tokenizer->encode_batch(std::span<std::string const>(texts), eight);
    ASSERT_TRUE(serial.has_value() && parallel.has_value());
    EXPECT_EQ(*serial, *parallel);
    // Every 97th text is sampled and encoded alone with the same settings.
    for (std::size_t i = 0; i < texts.size(); i += 97) {
        auto alone = tokenizer->encode(texts[i]);
        ASSERT_TRUE(alone.has_value());
        // The mask holds 1 for each real token and 0 for filler, so its sum is the number of real
        // tokens, and this must equal the length of the text encoded alone.
        std::size_t real = 0;
        for (auto value : (*serial)[i].attention_mask)
            real += value;
        ASSERT_EQ(alone->size(), real);
        // Only the leading real positions of the batch encoding are compared; whatever follows
        // them is filler.
        EXPECT_TRUE(std::equal(alone->ids.begin(), alone->ids.end(), (*serial)[i].ids.begin()));
    }
}

// A tiny file to change one component at a time.
std::string tiny(std::string const& normalizer, std::string const& pre_tokenizer, std::string const& post_processor,
    std::string const& model = R"({"type": "WordPiece", "unk_token": "[UNK]", "vocab": {"[UNK]": 0, "[CLS]": 1, "[SEP]": 2, "hello": 3, "##s": 4}})",
    std::string const& added = R"([{"id": 1, "content": "[CLS]", "special": true}])")
{
    // Joins the fragments into a whole file with truncation, padding and decoder null; by default
    // the model is a WordPiece vocabulary of five entries and one special added token, [CLS], is
    // declared.
    return R"({"version": "1.0", "truncation": null, "padding": null, "added_tokens": )" + added + R"(, "normalizer": )" + normalizer
        + R"(, "pre_tokenizer": )" + pre_tokenizer + R"(, "post_processor": )" + post_processor + R"(, "decoder": null, "model": )" + model + "}";
}

// Each case spoils one component of an otherwise workable file; loading must fail, and the error
// must contain the case's complaint as a substring.
TEST(Tokenizer, UnsupportedOrBrokenFilesFailNamingTheCause)
{
    std::string const bert = R"({"type": "BertNormalizer", "lowercase": true})";
    std::string const pre = R"({"type": "BertPreTokenizer"})";
    std::string const post = R"({"type": "BertProcessing", "cls": ["[CLS]", 1], "sep": ["[SEP]", 2]})";
    struct Case {
        char const* name;
        std::string json;
        char const* complaint;
    };
    Case const cases[] = {
        { "normalizer type", tiny(R"({"type": "NFKC"})", pre, post), "unsupported normalizer type `NFKC`" },
        { "pre-tokenizer type", tiny(bert, R"({"type": "ByteLevel", "add_prefix_space": false})", post), "unsupported pre_tokenizer type `ByteLevel`" },
        { "nested pre-tokenizer type", tiny(bert, R"({"type": "Sequence", "pretokenizers": [{"type": "Metaspace"}]})", post), "unsupported pre_tokenizer type `Metaspace`" },
        { "post-processor type", tiny(bert, pre, R"({"type": "RobertaProcessing"})"), "unsupported post_processor type `RobertaProcessing`" },
        { "model type", tiny(bert, pre, post, R"({"type": "BPE", "vocab": {}, "merges": []})"), "unsupported model type `BPE`" },
        { "unknown token missing", tiny(bert, pre, post, R"({"type": "WordPiece", "unk_token": "[UNK]", "vocab": {"a": 0}})"), "`[UNK]` is not in the vocabulary" },
        { "bad pattern", tiny(R"({"type": "Replace", "pattern": {"Regex": "(a"}, "content": ""})", pre, post), "invalid pattern `(a`" },
        { "added-token option", tiny(bert, pre, post, R"({"type": "WordPiece", "vocab": {"[UNK]": 0}})", R"([{"id": 0, "content": "[UNK]", "lstrip": true}])"), "`lstrip` is not supported" },
        { "id of the wrong type", tiny(bert, pre, post, R"({"type": "WordPiece", "vocab": {"[UNK]": "0"}})"), "model.vocab.[UNK]: expected an integer" },
        // Failures after a compiled pattern: the pattern must still be freed (leak check).
        { "split behavior", tiny(bert, R"({"type": "Split", "pattern": {"String": " "}, "behavior": "Sideways"})", post), "unknown split behavior `Sideways`" },
        { "replace content", tiny(R"({"type": "Replace", "pattern": {"Regex": "a"}, "content": 5})", pre, post), "content: expected a string" },
        { "not JSON", "{\"model\": ", "not valid JSON" },
        { "no model", R"({"normalizer": null})", "missing `model`" },
    };
    for (auto const& c : cases) {
        // Labels any failure with the case name, since every case runs through the same
        // assertions.
        SCOPED_TRACE(c.name);
        auto tokenizer = Tokenizer::from_json(c.json);
        ASSERT_FALSE(tokenizer.has_value());
        EXPECT_THAT(tokenizer.error(), HasSubstr(c.complaint));
    }
    // A path that cannot be opened fails with a message that names the path.
    auto missing = Tokenizer::from_file("/nonexistent/tokenizer.json");
    ASSERT_FALSE(missing.has_value());
    EXPECT_THAT(missing.error(), HasSubstr("cannot open /nonexistent/tokenizer.json"));
}

TEST(Tokenizer, TruncationIsCheckedSetAndSwitchedOff)
{
    Tokenizer tokenizer = load("minilm");
    std::string text;
    for (int i = 0; i < 600; ++i)
        text += "word ";
    // 600 words of one token each, plus the 2 special tokens around them, give 602.
    EXPECT_EQ(tokenizer.encode(text)->size(), 602u);

    ASSERT_TRUE(tokenizer.set_truncation({ .max_length = 512 }).has_value());
    auto cut = tokenizer.encode(text);
    // 512 positions leave room for 510 words between the two special tokens.
    ASSERT_EQ(cut->size(), 512u);
    EXPECT_EQ(cut->ids.back(), 102u); // [SEP] survives the cut
    // Index 0 is the leading special token, so index 510 holds the 510th word, which starts at 509
    // × 5 = 2545 and ends 4 bytes later, at 2549.
    EXPECT_EQ(cut->offsets[510], (Span { 2545, 2549 })); // the 510th word

    auto rejected_length = tokenizer.set_truncation({ .max_length = 1 });
    ASSERT_FALSE(rejected_length.has_value());
    // A length of 1 cannot even hold the 2 special tokens.
    EXPECT_THAT(rejected_length.error(), HasSubstr("no room for the 2 special tokens"));
    auto rejected_stride = tokenizer.set_truncation({ .max_length = 10, .stride = 8 });
    ASSERT_FALSE(rejected_stride.has_value());
    // A length of 10 leaves 10 − 2 = 8 tokens of text, and a stride of 8 is not below that.
    EXPECT_THAT(rejected_stride.error(), HasSubstr("stride 8 is not below the 8 tokens"));
    // Both rejected settings leave the earlier limit of 512 in place.
    EXPECT_EQ(tokenizer.truncation()->max_length, 512u); // a rejected setting changes nothing

    ASSERT_TRUE(tokenizer.set_truncation({ .max_length = 10, .strategy = TruncationStrategy::OnlySecond }).has_value());
    // With OnlySecond and a limit of 10, encoding this single text must fail.
    EXPECT_FALSE(tokenizer.encode(text).has_value());

    tokenizer.no_truncation();
    // Switching truncation off brings back the full 602 tokens.
    EXPECT_EQ(tokenizer.encode(text)->size(), 602u);
}

TEST(Tokenizer, MalformedTextIsRefusedNotCrashed)
{
    Tokenizer tokenizer = load("ner");
    // Each of these strings breaks UTF-8 in its own way; each must be refused with the same
    // message, and none may crash the tokenizer.
    for (std::string text : { std::string("\xff"), std::string("ab\xc3"), std::string("\xed\xa0\x80"), std::string("a\xf4\x90\x80\x80") }) {
        auto encoding = tokenizer.encode(text);
        ASSERT_FALSE(encoding.has_value());
        EXPECT_EQ(encoding.error(), "the text is not valid UTF-8");
    }
    std::vector<std::string> batch { "fine", "\xff" };
    auto encodings = tokenizer.encode_batch(std::span<std::string const>(batch));
    // One malformed text fails the whole batch, even though the other text in it is valid.
    EXPECT_FALSE(encodings.has_value());
}

}
