#include <random>

#include "pipeline/scrubber/passes.hpp"
#include "pipeline/scrubber/shortcuts/shortcuts.hpp"
#include "scrubber/support.hpp"

using namespace pipeline::scrubber;
using scrubber_test::expect_finder_matches_pattern;

TEST(PatternCatalogue, SignoffFinderMatchesThePattern)
{
    // The sign-off pattern's matches, found without the engine: fixed cases, then random texts
    // from the characters its words, spaces and line ends are made of.
    std::vector<std::string> texts = { "", "Ann Lee", "Ann", "Kind regards,\nAnn Lee\nSenior Consultant\n", "Ann Lee  \n  \nx",
        "Ann Lee\nBob ray", "Ann Lee Bob, x", "Thanks\nAnn Lee", "x\nAnn  Lee  \n\nBob Ray\t\nann lee\nAnn Lee, x\nZo\u00EB Lee",
        "Best\nAnn\u00A0Lee\r\nBob Ray\u2028Cy Dee\nAnn Lee\nBob\n\nAnn Lee\n", "A Lee\nAnn LEE\nAnn Lee\n\n", "Ann Lee\u0085\nBo Ra",
        " Ann Lee\nAnn Lee Bo\n Bo Ra", "Ann Lee Bo Ra Cy Di Ed Fa\n\n\nGus Ho" };
    char const* const kPieces[] = { "A", "B", "a", "b", "c", " ", "  ", "\n", "\n", "\t", "\r", "\u00A0", "\u2028", "\u00E9", ",", "x" };
    std::mt19937 random(11);
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        for (std::size_t n = random() % 24; n > 0; --n)
            text += kPieces[random() % std::size(kPieces)];
        texts.push_back(text);
    }
    // Longer ones, whose lines start across the vector blocks.
    for (int i = 0; i < 300; ++i) {
        std::string text;
        for (std::size_t n = random() % 120; n > 0; --n)
            text += kPieces[random() % std::size(kPieces)];
        texts.push_back(text);
    }
    for (auto const& text : texts)
        expect_finder_matches_pattern(PatternId::SignoffName, shortcuts::find_signoff_name, text);
    // The pass replaces and records what the pattern's pass would.
    std::string text = "Thanks\nAnn Lee\n-- \nBob Ray";
    std::vector<pipeline::PiiReplacement> records;
    EXPECT_TRUE(apply_finder_replacement_in_place(text, shortcuts::find_signoff_name, "[PERSON]", "SIGNOFF_NAME", records));
    EXPECT_EQ(text, "[PERSON]\n-- \n[PERSON]");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].original, "Thanks\nAnn Lee");
    EXPECT_EQ(records[1].original, "Bob Ray");
}
