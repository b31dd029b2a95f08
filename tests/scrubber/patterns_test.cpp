#include <algorithm>
#include <random>

#include <fmt/format.h>

#include "pipeline/scrubber/line_starts.hpp"
#include "pipeline/scrubber/passes.hpp"
#include "pipeline/scrubber/patterns.hpp"
#include "pipeline/scrubber/shortcuts/word_finder.hpp"
#include "scrubber/support.hpp"

using namespace pipeline::scrubber;
using scrubber_test::catalogue;

TEST(PatternCatalogue, CompilesEveryPatternInOrder)
{
    // Every pattern number has its row.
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
        WordCensus const census(std::string("x") + std::string(row.pass.replacement) + "x", kCensusRows);
        for (auto const& counted : kCensusRows)
            EXPECT_FALSE(census.may_hold(counted.id)) << Catalogue::name(counted.id);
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
        EXPECT_EQ(WordCensus(c.text, kCensusRows).may_hold(c.pattern), c.holds) << c.text;
}

TEST(PatternCatalogue, RegionsHoldEveryMatch)
{
    // Searching only the regions must find exactly what a search of the whole text finds, and a
    // text the words rule out holds no match.
    char const* const kTexts[] = {
        "NI AB 12 34 56 C, ab123456d and XY ١٢ ٣٤ ٥٦ A; \u212Ab 12 34 56 c.", "sort 12-34-56, 112-34-56, 12-34-56\u0301 and ١٢-٣٤-٥٦",
        "Acme Widgets Ltd, the Blue & Green River LLP. Big\u00A0Co plc and Xyz Ltdx Ltd", "mail a.b@c.de, x@y.zz@q.io and é.x@y.zz",
        "Client name: Ann Lee\nCandidate:\tZoë Müller; Account holder : Bob Ray.", "meeting with Tom Reed about it; agenda for Łukasz Nowak",
        "catch-up with Ann Lee, check-in with Bob Ray. sync with nobody", "call\u00A0with Ann Lee and for Sam Reed", "", "no triggers at all",
        "12-34-56", "@", ":", "with",
        "AB123456C AB 12 34 56 CD xAB 12 34 56 C AB 12 34 56 7 C \u017F\u212A 12 34 56 a AB 12\n34 56 B;AB 12 34 56 C",
        "AB 12 34 56 CAB 12 34 56 D 1234567 AB\u00A012\u200334\u00A056 A",
        "call +1 (555) 123-4567, 555.123.4567 x5551234567 or 1-800-555-0199\n555 123\u00A04567; 12345678901234",
        "hosts 10.0.0.1, 256.1.1.1, 1.2.3.4.5 and 010.10.10.10x; 192.168.1.254",
        "card 4111 1111 1111 1111, 5500-0000-0000-0004 and 41111111111111112; 378282246310005",
        // Numbers standing alone, with just enough digits for a phone or a card, and one fewer.
        "5551234567,4111111111111;555123456;411111111111x5551234567", "4111111111111",
        "AB123456C,123456;12345;AB 123456 C",
        "London SW1A 1AA, EC1A1BB, W1 2AB x, SW1A\n1AA and sw1a 1aa; M1 1AE",
        "on 2 June at 10 AM, B1 1AA. Room A1 1AB\tC 12 3DE; W1 2AB",
        "SSN 123-45-6789, 123-45-67890, 0123-45-6789, 123-45-6789x, \u0661\u0662\u0663-45-6789 and 12-345-6789; 123-45-6789-1 123-45-6789",
        "Client name:Ann Lee, note: ann lee, Candidate:  \tZoë Müller, Attendee: \u00C9mile Zola::",
        "meeting with\tTom Reed, meeting with tom, call with  Ann Lee, Forbes meeting with Forbes Lee",
        "at 12 Baker Street, 221B Baker St. and 123456 Main Road; 7\u00A0Elm\nGrove Park, 12  Kings Avenue\u0301x 5 Mill Lane",
        "x12 Mill Lane, \u0663 Mill Lane, 12 mill Lane, 99 Station Road. 1 A Way",
        "Dear Ms. Jones and Mr  Smith, DrWho, Dr.\nNo, Mrs Ann, Prof Xavier, Miss\tMarple; aMr Lee, Mr \u00C9mile",
        "Contact: Anna Berg, POC : Zo\u00EB M\u00FCller\u0301 Lee, contact:ann lee, CONTACT:\u00A0Ann Lee; Contacts: Bob Ray",
        "Recontact: Ann Lee; Contact\u3000\t: Bob Ray, poc:Ann, x: Ann Lee contact : Zo\u00EB Lee",
        // Greetings begin a line, and only "\n" ends one; agenda keywords in any case, near the end too.
        "Hi Ann,\nDear Bob Ray\nhello\tZo\u00EB M\u00FCller\r\nHEY \u00C9mile\n\nhi\u00A0\u3000Ann Lee\u0301x",
        "x Hi Ann\n Hi Bob\nHithere Ann\nHi ann\nDear\nAnn Lee\nHi Ann\rHi Bob\nHello", "\nHey Ann", "Dear",
        // Greeting lines on both sides of the vector blocks' ends.
        "0123456789abcde\nHi Ann\n0123456789\nDear Bob\nx\n0123456789abcdefghijklmnopqrstu\nHey Cy\nhi Di",
        "a sentence that runs on for a while, then a meeting WITH Ann Lee", "sync wiTh Ann Lee and agenda FOR\tBob Ray",
        "then call with Ann Lee", "withfor Ann Lee agenda for", "agenda for Ann Le",
        // The word before "with" or "for" decides, in any case: LONG S and KELVIN SIGN stand for "s" and "k".
        "\u017Fync with Ann Lee, chec\u212A-in with Bob Ray, CatchUp\tWith Zo\u00EB Lee; a meeting for Ann Lee",
        "check\rin with Ann Lee, recall with Bob Ray, meetingwith Ann Lee, Agenda\u00A0FOR Ann Lee, interview  with \u00C9mile",
        // A labelled name's ":" follows a keyword, in any case and with LONG S for "s".
        "In\u017Fured: Ann Lee, SUPERVI\u017FOR\t: Bob Ray; Username: Ann Lee, Note: Ann Lee, Policyholder\u3000: Zo\u00EB Lee",
        "Accountholder :Ann Lee, ACCOUNT\tHOLDER: Bob Ray, client NAME: Ann Lee. Client:Bob Ray", "name: Ann Lee",
    };
    // Every row of the catalogue, so that no new rule's shortcut goes unchecked. A pass takes the
    // regions without a copy, in storage that held another pattern's: the same.
    std::vector<Region> storage { Region { 1, 2 } };
    for (auto const& row : kPatterns) {
        PatternId const id = row.id;
        for (auto const* text : kTexts) {
            SCOPED_TRACE(std::string(Catalogue::name(id)) + " on " + text);
            auto whole = catalogue()[id].find_all(text);
            ASSERT_TRUE(whole);
            // The word shortcuts may only skip a text without matches; a finder finds the same.
            if (!whole->empty()) {
                EXPECT_TRUE(may_match(id, text));
                EXPECT_TRUE(WordCensus(text, kCensusRows).may_hold(id));
            }
            if (row.finder)
                scrubber_test::expect_finder_matches_pattern(id, row.finder, text);
            std::vector<platform::regex::Span> in_regions;
            auto regions = match_regions(id, text);
            DigitIndex const digits(text);
            auto const& taken = match_regions(id, text, &digits, storage);
            ASSERT_EQ(taken.size(), regions.size());
            for (std::size_t i = 0; i < regions.size(); ++i) {
                EXPECT_EQ(taken[i].start, regions[i].start);
                EXPECT_EQ(taken[i].end, regions[i].end);
            }
            for (auto const& region : regions) {
                auto found = catalogue()[id].for_each_match(std::string_view(text).substr(0, region.end),
                    [&](platform::regex::Match const& match) { in_regions.push_back(match.whole()); },
                    platform::regex::Utf8::Check, region.start);
                ASSERT_TRUE(found);
            }
            ASSERT_EQ(in_regions.size(), whole->size());
            for (std::size_t i = 0; i < whole->size(); ++i) {
                EXPECT_EQ(in_regions[i].start, (*whole)[i].start);
                EXPECT_EQ(in_regions[i].end, (*whole)[i].end);
            }
        }
    }
}
