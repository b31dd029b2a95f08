#include <algorithm>
#include <random>

#include <fmt/format.h>

#include "pipeline/scrubber/line_starts.hpp"
#include "pipeline/scrubber/passes.hpp"
#include "pipeline/scrubber/patterns.hpp"
#include "scrubber/support.hpp"

using namespace pipeline::scrubber;
using scrubber_test::catalogue;

TEST(PatternCatalogue, DigitRegionsFollowReplacements)
{
    // After a pass replaces some matches, the digit index and the regions found with it are
    // moved along; they must be what a fresh index of the new text gives.
    char const* const kTexts[] = {
        "call 555-123-4567 or +44 20 7946 0958; NI AB 12 34 56 C, sort 12-34-56 and card 4111 1111 1111 1111 at 10.0.0.1",
        "VAT GB 123 4567 89 then 5551234567 5551234567, London SW1A 1AA; 12-34-56-78 ١٢-٣٤-٥٦ and 2024",
        "Account no: 12345678 sort code 12-34-56. 4111-1111-1111-1111 PO-123456 x 07911 123456 Zo\u00EB 12",
        "12 34 56 78 90 12 34 56\n555.123.4567\t(555) 123-4567 1.2.3.4.5 SW1A\u00A01AA 9",
        "SSN 123-45-6789 and 987-65-4321, NI AB 12 34 56 C 123-45-6789",
        // Two passes in a row replace near card regions (digits no phone takes), the later one
        // nearer the start: the stretches to find again come out of order.
        "12 12 12 12 12 12 12 555.123.4567; 12 12 12 12 12 12 12 +44 20 7946 0958",
        // An international number taken out of the middle of a digit run splits it in two.
        "99001234567890123456789012345678",
    };
    // And texts thick with numbers, which passes replace near one another.
    std::vector<std::string> texts(std::begin(kTexts), std::end(kTexts));
    char const* const kPieces[] = { "12", "3", "4567", " ", " ", "-", ".", "(", ")", "+44 ", "AB 12 34 56 C", "123-45-6789",
        "4111 1111 1111 1111", "555-123-4567", "10.0.0.1", "SW1A 1AA", "12-34-56", "GB 123 4567 89", "x", "Ann", "\u0663",
        "\n", "\u00A0", "Account no: 12345678" };
    std::mt19937 random(5);
    for (int i = 0; i < 150; ++i) {
        std::string text;
        for (std::size_t n = 1 + random() % 14; n > 0; --n)
            text += kPieces[random() % std::size(kPieces)];
        texts.push_back(text);
    }
    PatternId const kDigitPatterns[] = { PatternId::UkNino, PatternId::Ssn, PatternId::CreditCard, PatternId::Phone,
        PatternId::IpAddress, PatternId::UkPostcode, PatternId::UkSortCode };
    auto same_as_fresh = [&](std::string const& text, DigitIndex const& index) {
        DigitIndex const fresh(text);
            ASSERT_EQ(index.runs().size(), fresh.runs().size());
            for (std::size_t i = 0; i < fresh.runs().size(); ++i) {
                EXPECT_EQ(index.runs()[i].start, fresh.runs()[i].start);
                EXPECT_EQ(index.runs()[i].end, fresh.runs()[i].end);
            }
            EXPECT_EQ(index.count(), fresh.count());
            EXPECT_EQ(index.ascii_count(), fresh.ascii_count());
            for (auto id : kDigitPatterns) {
                auto moved = match_regions(id, text, &index);
                auto found = match_regions(id, text, &fresh);
                ASSERT_EQ(moved.size(), found.size()) << Catalogue::name(id);
                for (std::size_t i = 0; i < found.size(); ++i) {
                    EXPECT_EQ(moved[i].start, found[i].start) << Catalogue::name(id);
                    EXPECT_EQ(moved[i].end, found[i].end) << Catalogue::name(id);
                }
            }
    };
    auto apply = [](PatternSpec const& row, std::string& text, DigitIndex& index) {
        std::vector<pipeline::PiiReplacement> records;
        std::vector<platform::regex::Span> replaced;
        auto const& pass = row.pass;
        auto changed = apply_regex_replacement_in_place(text, catalogue()[row.id], row.name, pass.replacement, pass.category, records, platform::regex::Utf8::Check, nullptr, &replaced);
        EXPECT_TRUE(changed);
        if (changed && *changed)
            index.replace_spans(replaced, pass.replacement.size());
    };
    for (auto const& raw : texts) {
        // Each pass on its own, every pattern's regions found before it.
        for (auto const& row : kPassRows) {
            SCOPED_TRACE(std::string(row.name) + " on " + raw);
            std::string text = raw;
            DigitIndex index(text);
            for (auto id : kDigitPatterns)
                (void)match_regions(id, text, &index);
            apply(row, text, index);
            same_as_fresh(text, index);
        }
        // The passes in a row, the regions asked for after every third: what changed is found
        // again after several replacements.
        SCOPED_TRACE(std::string("all passes on ") + raw);
        std::string text = raw;
        DigitIndex index(text);
        for (auto id : kDigitPatterns)
            (void)match_regions(id, text, &index);
        for (std::size_t i = 0; i < kPassRows.size(); ++i) {
            apply(kPassRows[i], text, index);
            if (i % 3 == 2)
                same_as_fresh(text, index);
        }
        same_as_fresh(text, index);
    }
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
                EXPECT_TRUE(WordCensus(text).may_hold(id));
            }
            if (row.finder) {
                std::vector<platform::regex::Span> found;
                for (std::size_t from = 0;;) {
                    auto next = row.finder(text, from);
                    if (!next)
                        break;
                    found.push_back(*next);
                    from = next->end;
                }
                ASSERT_EQ(found.size(), whole->size());
                for (std::size_t i = 0; i < found.size(); ++i) {
                    EXPECT_EQ(found[i].start, (*whole)[i].start);
                    EXPECT_EQ(found[i].end, (*whole)[i].end);
                }
            }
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
