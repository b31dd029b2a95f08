// The character properties, case mapping and decomposition that the tokenizer takes from ICU.

#include <string>

#include <gtest/gtest.h>

#include "platform/text.hpp"

namespace {

using namespace platform::text;

// Each row fixes one code point's answers from the category predicates; the last column asks
// whether it was assigned by Unicode 8.0, which U+2E4F fails and the unassigned U+0378 fails too,
// while the astral letter passes.
TEST(TextUnicode, CategoriesAndAge)
{
    struct Case {
        char const* name;
        char32_t c;
        bool punctuation, mark, control, format, private_use, by_8_0;
    };
    constexpr Case kCases[] = {
        { "hyphen", U'-', true, false, false, false, false, true },
        { "dollar is a symbol", U'$', false, false, false, false, false, true },
        { "em dash", U'\u2014', true, false, false, false, false, true },
        { "combining acute", U'\u0301', false, true, false, false, false, true },
        { "NEL", U'\u0085', false, false, true, false, false, true },
        { "soft hyphen", U'\u00AD', false, false, false, true, false, true },
        { "zero width space", U'\u200B', false, false, false, true, false, true },
        { "private use", U'\uE000', false, false, false, false, true, true },
        { "punctuation of Unicode 12", U'\u2E4F', true, false, false, false, false, false },
        { "unassigned", U'\u0378', false, false, false, false, false, false },
        { "astral letter", U'\U00010400', false, false, false, false, false, true },
    };
    for (auto const& c : kCases) {
        // One loop checks all eleven rows, so the trace names the row a failed expectation came
        // from.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_punctuation(c.c), c.punctuation);
        EXPECT_EQ(is_mark_nonspacing(c.c), c.mark);
        EXPECT_EQ(is_control(c.c), c.control);
        EXPECT_EQ(is_format(c.c), c.format);
        EXPECT_EQ(is_private_use(c.c), c.private_use);
        EXPECT_EQ(is_assigned_by(c.c, 8, 0), c.by_8_0);
    }
    // The version check turns on the minor-less bound: U+2E4F counts as assigned by 12.0 but not
    // by 11.0, so a version argument between the two decides it.
    EXPECT_TRUE(is_assigned_by(U'\u2E4F', 12, 0));
    EXPECT_FALSE(is_assigned_by(U'\u2E4F', 11, 0));
}

// to_lower_full here takes one code point with no neighbours and returns a UTF-32 string, which
// can hold more than one character.
TEST(TextUnicode, LowerCaseAndDecomposition)
{
    EXPECT_EQ(to_lower_full(U'A'), U"a");
    EXPECT_EQ(to_lower_full(U'\u0130'), U"i\u0307"); // İ: two characters, no context
    EXPECT_EQ(to_lower_full(U'\u03A3'), U"\u03C3"); // Σ alone is never final
    EXPECT_EQ(to_lower_full(U'\U00010400'), U"\U00010428"); // beyond UTF-16's first plane
    // ß is already lower case, so it comes back as itself, one character.
    EXPECT_EQ(to_lower_full(U'\u00DF'), U"\u00DF");
    EXPECT_EQ(nfd(U'\u00E9'), U"e\u0301");
    EXPECT_EQ(nfd(U'\u1E69'), U"s\u0323\u0307"); // full, recursive, in canonical order
    EXPECT_EQ(nfd(U'\uD55C'), U"\u1112\u1161\u11AB"); // Hangul, algorithmic
    EXPECT_EQ(nfd(U'x'), U"x");
    // Combining class 0 marks a starter such as a plain letter; nonzero classes are what canonical
    // ordering sorts marks by.
    EXPECT_EQ(combining_class(U'\u0301'), 230u);
    EXPECT_EQ(combining_class(U'a'), 0u);
}

}
