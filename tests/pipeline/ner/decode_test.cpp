/*
 * Checks the decoding steps of the named-entity pass against hand-built inputs. decode_labels
 * picks one label id per token from a [batch, tokens, labels] score tensor. merge_entities joins
 * begin/inside label ids over the tokens' byte ranges into entities. split_chunks cuts a text into
 * overlapping chunks, each within the model's token limit. Most tests are tables of named cases
 * run under SCOPED_TRACE, so a failure names its case. The last test runs a seeded generator's
 * long mails through a full tokenizer fixture and checks that no chunk passes kNerTokenLimit when
 * encoded again and that the chunks leave no text unread.
 */
#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pipeline/ner/model_pass.hpp"
#include "platform/text.hpp"
#include "platform/tokenizer/tokenizer.hpp"
#include "support/matchers.hpp"

namespace {

using pipeline::Entity;
using pipeline::EntityKind;
using pipeline::ner::Chunk;
using pipeline::ner::TokenRange;

// Root of the source tree, passed in by the build; every fixture path is made from it.
std::filesystem::path const kSource = VESTRIEL_SOURCE_DIR;

TEST(NerLabels, HighestScoreWinsAndTiesGoToTheHigherId)
{
    struct Case {
        char const* name;
        std::vector<float> scores;
        std::vector<std::int64_t> shape;
        std::vector<std::uint32_t> labels;
    };
    // Scores are laid out one row of shape[2] scores per token. In the first case, rows {0,1,9,2}
    // and {7,1,1,1} give labels 2 and 0. With one label or none, every token gets 0, and shape[0]
    // is compared with nothing.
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
        // The expected vector's size is passed as the token count, so shape[1] must equal it.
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
    // Each shape is rejected for one of these reasons: it does not have three dimensions, shape[1]
    // differs from the token count, a dimension is negative, or shape[1] × shape[2] needs more
    // scores than are given. The message prints the whole shape.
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
    // One byte range per token. The first and last are empty {0,0} ranges that stand for special
    // tokens, and the cases show their labels are ignored.
    std::vector<TokenRange> const words { { 0, 0 }, { 0, 3 }, { 4, 7 }, { 8, 11 }, { 12, 16 }, { 17, 19 }, { 20, 24 }, { 0, 0 } };
    // Builds an expected entity from a byte span, with its text cut from the same span.
    auto person = [&](std::size_t s, std::size_t e) { return Entity { text.substr(s, e - s), s, e, EntityKind::Person }; };
    auto org = [&](std::size_t s, std::size_t e) { return Entity { text.substr(s, e - s), s, e, EntityKind::Organization }; };
    struct Case {
        char const* name;
        std::vector<std::uint32_t> labels;
        std::vector<Entity> entities;
    };
    // Label ids pair up as begin/inside: 1 and 2 are person, 3 and 4 organisation, 5 and 6
    // location, 7 and 8 misc, and 0 is outside. An entity runs from its first token's start to its
    // last token's end, so Ann (0–3) and Lee (4–7) make 0–7.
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
    // The text is six bytes: 'a', a blank, a two-byte no-break space, a blank, then 'b' at byte 5.
    // Blanks fill bytes 1 to 4.
    std::string const text = "a \u00a0 b";
    // A token over the blanks alone, then one that takes the blank before "b" along.
    std::vector<TokenRange> const ranges { { 1, 5 }, { 0, 1 }, { 4, 6 }, { 6, 6 } };
    EXPECT_EQ(pipeline::ner::merge_entities(text, std::vector<std::uint32_t> { 1, 0, 0, 0 }, ranges), std::vector<Entity> {});
    // The token {4,6} starts on a blank. The entity keeps that blank rather than being trimmed to
    // "b".
    EXPECT_EQ(pipeline::ner::merge_entities(text, std::vector<std::uint32_t> { 0, 0, 3, 0 }, ranges),
        (std::vector<Entity> { { " b", 4, 6, EntityKind::Organization } }));
    // An entity still open after the last token ends with that token, its blank kept.
    EXPECT_EQ(pipeline::ner::merge_entities(text, std::vector<std::uint32_t> { 1 }, std::vector<TokenRange> { { 0, 2 } }),
        (std::vector<Entity> { { "a ", 0, 2, EntityKind::Person } }));
}

// Joins count copies of word with single blanks and no trailing blank. So words(300) is 599 bytes
// and words(100, "w,") is 299.
std::string words(std::size_t count, std::string_view word = "w")
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += word;
        if (i + 1 < count)
            text += ' ';
    }
    return text;
}

// The chunks of a text as the pass makes them: over the tiny tokenizer's encoding of the whole
// text, where an unknown word is one token and punctuation one more.
std::vector<Chunk> chunks_of(std::string_view text)
{
    // The tokenizer is loaded once for all calls. EXPECT is used, since gtest's ASSERT macros need
    // a function that returns void.
    static auto const tokenizer = platform::tokenizer::Tokenizer::from_file(kSource / "tests/fixtures/ner/tokenizer.json");
    EXPECT_TRUE(tokenizer.has_value()) << tokenizer.error();
    auto whole = tokenizer->encode(text);
    EXPECT_TRUE(whole.has_value()) << whole.error();
    return pipeline::ner::split_chunks(text, *whole);
}

TEST(NerChunks, SegmentsAtLinesAndSentenceEndsFollowedByASpace)
{
    struct Case {
        char const* name;
        std::string text;
        std::vector<Chunk> chunks;
    };
    // 601 bytes: 300 one-token words, then a full stop and the blank that makes it a sentence end.
    std::string const long_sentence = words(300) + ". ";
    std::string const line = words(300) + "\n";
    // Grows by ".w" 299 times to 599 bytes with no blank, so white space offers no place to cut
    // it.
    std::string long_word = "w"; // 599 tokens
    for (int i = 0; i < 299; ++i)
        long_word += ".w";
    // Bounds are byte offsets [start, end). Take words(900), 1799 bytes: each piece is 400
    // two-byte words less the last blank, 799 bytes. The next piece starts 8 words (16 bytes)
    // back, at 784, then at 1568, and the last ends at the text's end.
    Case const cases[] = {
        { "empty text is one chunk", "", { { 0, 0 } } },
        // The chunk that reaches the end holds three segments: its last one follows alone.
        { "short text", "One. Two! Three?", { { 0, 16 }, { 10, 16 } } },
        // 300 + 300 words exceed 400: each chunk shares its last segment with the next one.
        { "sentences packed and shared", long_sentence + long_sentence + "end",
            { { 0, 601 }, { 601, 1205 }, { 1202, 1205 } } },
        { "lines packed and shared", line + line, { { 0, 600 }, { 600, 1200 } } },
        { "full stop before a letter or newline is no boundary", words(200) + ".x " + words(200) + ".\n" + words(300),
            { { 0, 803 }, { 803, 1402 } } },
        { "one segment over 400 words within the token limit is a chunk of its own", words(450), { { 0, 899 } } },
        // 200 tokens a line ("w" and ","): two lines fit 510 tokens, three do not.
        { "lines packed by their tokens", words(100, "w,") + "\n" + words(100, "w,") + "\n" + words(100, "w,") + "\n" + words(100, "w,"),
            { { 0, 600 }, { 300, 900 }, { 600, 1199 }, { 900, 1199 } } },
        // 400 words a piece, the next one starting 8 words back.
        { "a segment over the limit cut at white space", words(900), { { 0, 799 }, { 784, 1583 }, { 1568, 1799 } } },
        // Three tokens a word: 170 words make a piece of 510 tokens.
        { "pieces of long segments fit the tokens too", words(300, "w.w"), { { 0, 679 }, { 648, 1199 } } },
        // One word of 599 tokens is cut between its tokens, 8 of them shared.
        { "a word over the limit cut between its tokens", "Ann " + long_word + " Smith",
            { { 0, 3 }, { 4, 514 }, { 506, 604 }, { 604, 609 } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chunks_of(c.text), c.chunks);
    }
}

// Long business mail of many kinds (names of several languages, addresses, account and card
// numbers, links, tables, long lines without a sentence end, quoted history) as the pass's own
// tokenizer reads it: deterministic for its seed.
class LongMail {
public:
    // Builds one message from these parts. It opens with a greeting and name. Then come 3 to 27
    // paragraphs, each one of: a table, a run-together address list, a link, 3 to 14 quoted lines,
    // or 2 to 9 sentences on one line (half the draws). About two paragraphs in three get an extra
    // empty line. It closes with a sign-off, name, address and phone.
    std::string message()
    {
        std::string text = pick(kGreetings) + " " + name() + ",\n\n";
        for (std::size_t p = 0, paragraphs = 3 + below(25); p < paragraphs; ++p) {
            switch (below(8)) {
            case 0:
                text += table();
                break;
            case 1:
                text += list_line();
                break;
            case 2:
                text += link() + "\n";
                break;
            case 3:
                for (std::size_t i = 0, n = 3 + below(12); i < n; ++i)
                    text += "> " + sentence() + "\n";
                break;
            default:
                for (std::size_t i = 0, n = 2 + below(8); i < n; ++i)
                    text += sentence() + " ";
                text += "\n";
            }
            text += below(3) ? "\n" : "";
        }
        return text + pick(kSignOffs) + ",\n" + name() + "\n" + address() + "\nTel " + phone() + "\n";
    }

private:
    // The tables below are full of multi-byte UTF-8 names and phrases, so chunk offsets are
    // checked away from ASCII too.
    static constexpr std::string_view kGreetings[] = { "Dear", "Hi", "Hello", "Good morning", "Bonjour", "Hallo" };
    static constexpr std::string_view kSignOffs[] = { "Kind regards", "Best", "Thanks", "Mit freundlichen Grüßen", "Cheers" };
    static constexpr std::string_view kFirst[] = { "Siobhán", "Łukasz", "Zoë", "François", "Bjørn", "Nguyễn", "Aoife", "Kwame",
        "Dvořák", "Ingrid", "José", "Małgorzata", "Priya", "Yusuf", "Anne-Marie", "Dmitri", "Chidi", "Søren" };
    static constexpr std::string_view kLast[] = { "O'Connor", "Müller-Lüdenscheidt", "Papadopoulos", "Wójcik", "van der Berg",
        "Nakamura", "Fernández-López", "Okonkwo", "Szczepańska", "MacGillivray", "Ó Súilleabháin", "Þórðarson", "Zhang" };
    static constexpr std::string_view kCompanies[] = { "Brightwater Logistics GmbH", "Acme Holdings plc", "Nordlys AS",
        "Kestrel & Finch LLP", "Société Générale des Eaux", "Quintessa BV", "Tamarind Capital Ltd" };
    static constexpr std::string_view kWords[] = { "invoice", "contract", "renewal", "schedule", "delivery", "quarterly",
        "forecast", "approve", "figures", "meeting", "supplier", "revised", "attached", "reconciliation", "outstanding" };

    // Every draw comes from the one generator, so the order of calls in message fixes the whole
    // corpus. The bound must be above zero.
    std::size_t below(std::size_t bound) { return static_cast<std::size_t>(m_random() % bound); }
    template<std::size_t N>
    std::string pick(std::string_view const (&table)[N]) { return std::string(table[below(N)]); }
    std::string digits(std::size_t count)
    {
        std::string out;
        for (std::size_t i = 0; i < count; ++i)
            out += static_cast<char>('0' + below(10));
        return out;
    }
    std::string code(std::size_t count)
    {
        static constexpr std::string_view kChars = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz0123456789";
        std::string out;
        for (std::size_t i = 0; i < count; ++i)
            out += kChars[below(kChars.size())];
        return out;
    }
    std::string name() { return pick(kFirst) + " " + pick(kLast); }
    std::string phone() { return "+44 (0)" + digits(4) + " " + digits(6); }
    std::string address() { return digits(2) + " " + pick(kLast) + " Straße, D-" + digits(5) + " Köln"; }
    std::string link()
    {
        std::string url = "https://portal.example.com/track/" + code(12) + "?session=" + code(24);
        // One link in four gets 150 to 449 extra parameters: a long run of tokens with no blank or
        // line end. The others get up to 11.
        for (std::size_t i = 0, n = below(4) == 0 ? 150 + below(300) : below(12); i < n; ++i)
            url += "&p" + digits(2) + "=" + code(2 + below(10));
        return url;
    }
    // Cases 0 to 2 end with a full stop within a line. The default is "The" plus 6 to 25 words,
    // ending with "." or "!".
    std::string sentence()
    {
        switch (below(6)) {
        case 0:
            return "Please ask " + name() + " (" + code(6) + "@" + code(5) + ".example.org) to call " + phone() + " about PO "
                + code(3) + "-" + digits(6) + ".";
        case 1:
            return "Payment of €" + digits(2) + "," + digits(3) + "." + digits(2) + " to IBAN GB" + digits(2) + " NWBK " + digits(4)
                + " " + digits(4) + " " + digits(4) + " " + digits(2) + " for " + pick(kCompanies) + " is due.";
        case 2:
            return name() + " and " + name() + " from " + pick(kCompanies) + " will join us at " + address() + ".";
        default: {
            std::string out = "The";
            for (std::size_t i = 0, n = 6 + below(20); i < n; ++i)
                out += " " + pick(kWords);
            return out + (below(2) ? "." : "!");
        }
        }
    }
    std::string table()
    {
        std::string out;
        // 5 to 44 rows, each ending with a line end and none holding a sentence end.
        for (std::size_t r = 0, rows = 5 + below(40); r < rows; ++r)
            out += code(4) + "/" + digits(5) + " | " + name() + " | " + digits(3) + "." + digits(2) + " | " + pick(kCompanies) + "\n";
        return out;
    }
    // One line without a sentence end: a list run together, often longer than a chunk.
    std::string list_line()
    {
        std::string out;
        // 20 to 419 entries on one line, so many such lines pass the token limit and can only be
        // cut at blanks.
        for (std::size_t i = 0, n = 20 + below(400); i < n; ++i)
            out += name() + " <" + code(5) + "@example.com>; ";
        return out + "\n";
    }

    // A fixed seed gives the same 150 messages on every run, so the counts checked below are
    // stable.
    std::mt19937 m_random { 20260317 };
};

// Every input the model gets from a long text is within the limit, and the inputs together
// leave no part of the text unread.
TEST(NerChunks, NoModelInputOfALongCorpusIsCut)
{
    // The bert-base-NER fixture is used here instead of the tiny one, so token counts are that
    // tokenizer's own.
    auto const tokenizer = platform::tokenizer::Tokenizer::from_file(kSource / "tests/fixtures/tokenizers/bert-base-NER/tokenizer.json");
    ASSERT_TRUE(tokenizer.has_value()) << tokenizer.error();
    LongMail mail;
    std::size_t long_texts = 0, inputs = 0, cut = 0, within_a_line = 0;
    for (int m = 0; m < 150; ++m) {
        std::string const text = mail.message();
        auto whole = tokenizer->encode(text);
        ASSERT_TRUE(whole.has_value()) << whole.error();
        // Only texts over the limit need chunks. They are counted to show the corpus holds enough
        // of them.
        if (whole->size() <= pipeline::kNerTokenLimit)
            continue;
        ++long_texts;
        std::size_t read_to = 0;
        for (auto const& chunk : pipeline::ner::split_chunks(text, *whole)) {
            // Chunks may overlap, so the gap is empty unless this chunk starts past all text read
            // so far. Anything in a gap must be white space.
            auto const gap = std::string_view(text).substr(read_to, chunk.start > read_to ? chunk.start - read_to : 0);
            EXPECT_TRUE(platform::text::trim(gap).empty()) << "unread: " << gap;
            // max keeps read_to from moving back if a chunk ends before an earlier one did.
            read_to = std::max(read_to, chunk.end);
            // Each chunk is encoded alone, and its size must not pass the limit.
            auto encoding = tokenizer->encode(std::string_view(text).substr(chunk.start, chunk.end - chunk.start));
            ASSERT_TRUE(encoding.has_value()) << encoding.error();
            ++inputs;
            cut += encoding->size() > pipeline::kNerTokenLimit;
            // Counts chunks that hold no line end. Over 100 are required below, which shows lines
            // were cut into pieces.
            within_a_line += text.substr(chunk.start, chunk.end - chunk.start).find('\n') == std::string::npos;
        }
        // After the last chunk, only white space may remain.
        EXPECT_TRUE(platform::text::trim(std::string_view(text).substr(read_to)).empty());
    }
    EXPECT_EQ(cut, 0u) << inputs << " inputs of " << long_texts << " long texts";
    // The corpus holds long texts and lines that must be cut into pieces.
    EXPECT_GT(long_texts, 100u);
    EXPECT_GT(within_a_line, 100u);
}

}
