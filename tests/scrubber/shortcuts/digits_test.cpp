#include <random>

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
    // Every row with a digit rule.
    std::vector<PatternId> digit_rows;
    for (auto const& row : kPatterns)
        if (row.digits.region != shortcuts::DigitRegion::None)
            digit_rows.push_back(row.id);
    auto same_as_fresh = [&](std::string const& text, DigitIndex const& index) {
        DigitIndex const fresh(text);
            ASSERT_EQ(index.runs().size(), fresh.runs().size());
            for (std::size_t i = 0; i < fresh.runs().size(); ++i) {
                EXPECT_EQ(index.runs()[i].start, fresh.runs()[i].start);
                EXPECT_EQ(index.runs()[i].end, fresh.runs()[i].end);
            }
            EXPECT_EQ(index.count(), fresh.count());
            EXPECT_EQ(index.ascii_count(), fresh.ascii_count());
            for (auto id : digit_rows) {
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
            for (auto id : digit_rows)
                (void)match_regions(id, text, &index);
            apply(row, text, index);
            same_as_fresh(text, index);
        }
        // The passes in a row, the regions asked for after every third: what changed is found
        // again after several replacements.
        SCOPED_TRACE(std::string("all passes on ") + raw);
        std::string text = raw;
        DigitIndex index(text);
        for (auto id : digit_rows)
            (void)match_regions(id, text, &index);
        for (std::size_t i = 0; i < kPassRows.size(); ++i) {
            apply(kPassRows[i], text, index);
            if (i % 3 == 2)
                same_as_fresh(text, index);
        }
        same_as_fresh(text, index);
    }
}
