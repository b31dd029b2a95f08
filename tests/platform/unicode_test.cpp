/*
 * Pins the UTF-8 side of platform::text: Unicode binary properties of single code points, decoding
 * one code point at a time with a moving byte offset, full lower-casing of whole strings, and
 * white-space trimming from either end or both. The property table includes characters whose
 * binary property differs from what their general category suggests, such as Roman numerals,
 * ordinal indicators and a combining Greek letter. The decoding and lower-casing cases show how
 * invalid bytes are handled: each bad byte is taken alone and turned into U+FFFD, written back as
 * its three UTF-8 bytes.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/text.hpp"

namespace text = platform::text;

TEST(UnicodeProperties, OfCodePoints)
{
    struct Case {
        char32_t c;
        // These are binary properties, not categories, so one code point can set several at once:
        // U+2163 is alphabetic, numeric and uppercase together.
        bool alphabetic, numeric, upper, lower, white;
    };
    constexpr Case kCases[] = {
        { U'a', true, false, false, true, false },
        { U'Z', true, false, true, false, false },
        { U'7', false, true, false, false, false },
        { U'_', false, false, false, false, false },
        { U'é', true, false, false, true, false },
        { U'Ł', true, false, true, false, false },
        { U'ß', true, false, false, true, false },
        { U'\u0661', false, true, false, false, false },  // ARABIC-INDIC DIGIT ONE
        { U'\u2163', true, true, true, false, false },    // ROMAN NUMERAL FOUR: Nl, Alphabetic, Uppercase
        { U'\u00BD', false, true, false, false, false },  // VULGAR FRACTION ONE HALF: No
        { U'\u0301', false, false, false, false, false }, // COMBINING ACUTE ACCENT
        { U'\u0345', true, false, false, true, false },   // COMBINING GREEK YPOGEGRAMMENI: Alphabetic, Lowercase
        { U'\u00AA', true, false, false, true, false },   // FEMININE ORDINAL INDICATOR: Lowercase, not Ll
        { U'中', true, false, false, false, false },
        { U'\u00A0', false, false, false, false, true },
        { U'\u0085', false, false, false, false, true },
        { U'\u200B', false, false, false, false, false },
        { U'€', false, false, false, false, false },
    };
    for (auto const& c : kCases) {
        // The code point is traced as an unsigned number, so a failure shows which row it was.
        SCOPED_TRACE(static_cast<unsigned>(c.c));
        EXPECT_EQ(text::is_alphabetic(c.c), c.alphabetic);
        EXPECT_EQ(text::is_numeric(c.c), c.numeric);
        EXPECT_EQ(text::is_uppercase(c.c), c.upper);
        EXPECT_EQ(text::is_lowercase(c.c), c.lower);
        EXPECT_EQ(text::is_white_space(c.c), c.white);
    }
}

TEST(UnicodeText, DecodeLowerAndTrim)
{
    // The bytes are 'a' (one byte), é as C3 A9 (two), a lone FF that starts no valid sequence
    // (one), then a four-byte sequence; the offset moves 0, 1, 3, 4, 8.
    std::string_view sample = "a\xC3\xA9\xFF\xF0\x9F\x99\x82";
    std::size_t at = 0;
    EXPECT_EQ(text::decode_code_point(sample, at), U'a');
    EXPECT_EQ(text::decode_code_point(sample, at), U'é');
    EXPECT_EQ(text::decode_code_point(sample, at), U'\uFFFD');
    EXPECT_EQ(at, 4u); // the invalid byte is skipped alone
    EXPECT_EQ(text::decode_code_point(sample, at), U'\U0001F642');
    // After the last code point the offset equals the text size, 8 here, which is how a caller
    // knows to stop.
    EXPECT_EQ(at, sample.size());

    struct Lower {
        std::string_view in, out;
    };
    // Unlike the single-code-point form, the string form sees context, so each sigma before a
    // space or the end becomes final sigma; an invalid FF turns into EF BF BD.
    constexpr Lower kLower[] = {
        { "", "" },
        { "HELP", "help" },
        { "ZOË MÜLLER", "zoë müller" },
        { "\u0130", "i\u0307" },            // full lower-casing grows the text
        { "ΟΔΟΣ ΟΔΟΣ", "οδος οδος" },       // final sigma by context
        { "\u212A", "k" },                   // KELVIN SIGN
        { "Ab\xFF", "ab\xEF\xBF\xBD" },
    };
    for (auto const& c : kLower) {
        SCOPED_TRACE(std::string(c.in));
        EXPECT_EQ(text::to_lower_full(c.in), c.out);
    }

    struct Trim {
        std::string_view in, both, start, end;
    };
    // Trimming removes Unicode white space such as no-break space, U+3000 and CR LF, but not
    // U+200B, which the property table shows is not white space; trim_start and trim_end each
    // touch only their own side.
    constexpr Trim kTrim[] = {
        { "", "", "", "" },
        { " \t\n", "", "", "" },
        { "\u00A0 a b\u3000\r\n", "a b", "a b\u3000\r\n", "\u00A0 a b" },
        { "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B" },
    };
    for (auto const& c : kTrim) {
        SCOPED_TRACE(std::string(c.in));
        EXPECT_EQ(text::trim(c.in), c.both);
        EXPECT_EQ(text::trim_start(c.in), c.start);
        EXPECT_EQ(text::trim_end(c.in), c.end);
    }
}
