#include <algorithm>
#include <random>

#include <fmt/format.h>

#include "pipeline/scrubber/line_starts.hpp"
#include "pipeline/scrubber/passes.hpp"
#include "pipeline/scrubber/patterns.hpp"
#include "scrubber/support.hpp"

using namespace pipeline::scrubber;
using scrubber_test::catalogue;

TEST(PatternCatalogue, CompilesEveryPatternInOrder)
{
    // Every pattern number has its row.
    ASSERT_EQ(kPatterns.size(), 20u);
    for (std::size_t i = 0; i < kPatterns.size(); ++i)
        EXPECT_EQ(static_cast<std::size_t>(rule(static_cast<PatternId>(i)).id), i);
    EXPECT_EQ(rule(PatternId::Email).name, "email regex");
    EXPECT_EQ(rule(PatternId::UkBankAccount).name, "UK bank account regex");
    EXPECT_EQ(catalogue()[PatternId::LabelledName].group_count(), 1u);
    EXPECT_EQ(catalogue()[PatternId::ContactName].group_count(), 0u);
}

TEST(PatternCatalogue, RequiredWordsNeverHideAMatch)
{
    // A search is skipped when none of the pattern's words occur; every match must hold one.
    char const* const kTexts[] = {
        "Dear Ms. Jones", "Prof Xavier and Miss Marple", "DR. Who", "Acme Widgets Ltd", "blue river llp and Red plc",
        "Contact: Anna Berg", "CONTACT : Anna Berg", "poc: Ann Lee", "Client name: John Smith", "ACCOUNT   HOLDER: Ann Lee",
        "Cardholder:Ann Lee", "Agenda for Mary Jones", "catchup with Bob Ray", "CHECK-IN WITH Ann Lee",
        "sync\u00A0with Zoe Lee", "\u017Fupervisor: Ann Lee", "Employee: Ann Lee", "call with \u212Aim Lee",
        "VAT GB 123 4567 89", "GB123456789", "ref PO-AB12CD34", "+44 20 7946 0958", "0044 20 7946 0958",
    };
    for (auto const& spec : kPatterns) {
        if (required_words(spec.id).words.empty())
            continue;
        for (auto const* text : kTexts) {
            SCOPED_TRACE(std::string(spec.name) + " on " + text);
            auto found = catalogue()[spec.id].find_all(text);
            ASSERT_TRUE(found);
            if (!found->empty()) {
                EXPECT_TRUE(may_match(spec.id, text));
            }
        }
    }
    EXPECT_FALSE(may_match(PatternId::CompanyName, "no company here"));
    EXPECT_FALSE(may_match(PatternId::ContactName, "nothing labelled"));
    EXPECT_FALSE(may_match(PatternId::UkVat, "no number"));
}

TEST(PatternCatalogue, WordFinderAgreesAtEveryWidthAndStart)
{
    // Block scans of sixteen and thirty-two starts, and the padded last block, against a
    // byte-by-byte search, from every start; words near the end test the padding.
    std::string const long_text = std::string(70, 'x') + "Mr" + std::string(29, ' ') + "ltd Ltd" + std::string(33, '.') + "plc";
    char const* const kTexts[] = { "", "M", "Mr", "xMs", "Dear Ms. Jones, Prof X; Miss", "with FOR With fOr wit fo",
        "\u212Aelvin and \u017Fign Mr\u00E9", "Acme Widgets Ltd\nBlue LLP, red plc. PLC Limited", "GB PO- 00 +44 0 0" };
    struct Words {
        std::vector<std::string_view> words;
        bool ignore_case;
    };
    Words const kWords[] = { { { "Dr", "Mr", "Ms", "Prof", "Miss" }, false }, { { "Ltd", "Limited", "PLC", "LLP", "plc" }, false },
        { { "with", "for" }, true }, { { "GB", "PO-", "00" }, false }, { { "x" }, false },
        // More different first bytes than a block scan takes: byte by byte.
        { { "a1", "b1", "c1", "d1", "e1", "f1", "g1", "h1", "i1", "j1", "k1", "l1", "m1" }, false } };
    auto expected = [](std::string_view text, Words const& w, std::size_t from) {
        for (std::size_t at = from; at < text.size(); ++at)
            for (auto word : w.words) {
                if (text.size() - at < word.size())
                    continue;
                bool same = true;
                for (std::size_t i = 0; i < word.size(); ++i) {
                    char c = text[at + i];
                    if (w.ignore_case && c >= 'A' && c <= 'Z')
                        c = static_cast<char>(c + 32);
                    same = same && c == word[i];
                }
                if (same)
                    return at;
            }
        return std::string_view::npos;
    };
    std::vector<std::string> texts(std::begin(kTexts), std::end(kTexts));
    texts.push_back(long_text);
    texts.push_back(long_text + "a1 m1");
    std::vector<platform::simd::Width> widths { platform::simd::Width::Sse2 };
    if (platform::simd::best() == platform::simd::Width::Avx2)
        widths.push_back(platform::simd::Width::Avx2);
    for (auto const& w : kWords) {
        WordFinder const finder(w.words, w.ignore_case);
        for (auto const& text : texts)
            for (std::size_t from = 0; from <= text.size() + 1; ++from)
                for (auto width : widths) {
                    SCOPED_TRACE(fmt::format("{} from {} in {:?}", w.words[0], from, text));
                    EXPECT_EQ(finder.find(text, from, width), expected(text, w, from));
                }
    }
}

TEST(PatternCatalogue, WordCensusNeverHidesAMatch)
{
    // What the census finds missing is never searched for again, so no placeholder may bring a
    // counted pattern's word in.
    for (auto const& row : kPassRows) {
        SCOPED_TRACE(std::string(row.pass.replacement));
        WordCensus const census(std::string("x") + std::string(row.pass.replacement) + "x");
        for (auto id : { PatternId::UkVat, PatternId::PoRef, PatternId::InternationalPhone })
            EXPECT_FALSE(census.may_hold(id)) << Catalogue::name(id);
    }
    struct Case {
        char const* text;
        PatternId pattern;
        bool holds;
    };
    Case const kCases[] = {
        { "VAT GB 123", PatternId::UkVat, true }, { "gb", PatternId::UkVat, false }, { "ref PO-AB12CD34", PatternId::PoRef, true },
        { "PO AB12", PatternId::PoRef, false }, { "+44 20", PatternId::InternationalPhone, true },
        { "0044 20", PatternId::InternationalPhone, true }, { "0 0 44", PatternId::InternationalPhone, false },
        { "anything", PatternId::Phone, true }, { "Acme Ltd", PatternId::CompanyName, true },
    };
    for (auto const& c : kCases)
        EXPECT_EQ(WordCensus(c.text).may_hold(c.pattern), c.holds) << c.text;
}
