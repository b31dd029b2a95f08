/*
 * Checks line and word splitting and UTF-8 validation and repair. The splitters return views,
 * which strings() copies so results compare against owned strings.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text.hpp"

namespace text = platform::text;

namespace {

std::vector<std::string> strings(std::vector<std::string_view> const& views)
{
    return { views.begin(), views.end() };
}

}

TEST(SplitLines, CutsAfterEveryNewline)
{
    struct Case {
        std::string_view in;
        std::vector<std::string> out;
    };
    // Only \n ends a line, and a single \r just before it is dropped, so "a\r\r\nb" keeps one \r.
    // A lone \r stays inside the line, and a trailing newline adds no empty final line, so "a\n\n"
    // gives a and "".
    Case const kCases[] = {
        { "", {} },
        { "\n", { "" } },
        { "a", { "a" } },
        { "a\n", { "a" } },
        { "a\n\n", { "a", "" } },
        { "a\r\nb", { "a", "b" } },
        { "a\r\r\nb", { "a\r", "b" } },
        { "a\rb", { "a\rb" } },
        { "last\r", { "last\r" } },
        { "\r\n", { "" } },
        { "x\n\ny\n", { "x", "", "y" } },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(std::string(c.in));
        EXPECT_EQ(strings(text::split_lines(c.in)), c.out);
    }
}

TEST(SplitWords, SplitsAtUnicodeWhiteSpace)
{
    struct Case {
        std::string_view in;
        std::vector<std::string> out;
    };
    Case const kCases[] = {
        { "", {} },
        { "   ", {} },
        { "one", { "one" } },
        { "  two  words ", { "two", "words" } },
        { "tab\tnew\nline\r\nvt\vff\f", { "tab", "new", "line", "vt", "ff" } },
        { "no\u00A0break", { "no", "break" } },           // NO-BREAK SPACE is White_Space
        { "ideo\u3000graphic", { "ideo", "graphic" } },    // IDEOGRAPHIC SPACE
        { "line\u2028sep\u0085nel", { "line", "sep", "nel" } },
        { "zero\u200Bwidth", { "zero\u200Bwidth" } },      // ZERO WIDTH SPACE is not White_Space
        { "Zoë Müller", { "Zoë", "Müller" } },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(std::string(c.in));
        EXPECT_EQ(strings(text::split_words(c.in)), c.out);
    }
}

TEST(Utf8, ValidityAndRepair)
{
    EXPECT_TRUE(text::is_valid_utf8("plain Zoë 🙂"));
    EXPECT_FALSE(text::is_valid_utf8("\xFF"));
    EXPECT_FALSE(text::is_valid_utf8("\xF4\x90\x80\x80")); // above U+10FFFF
    EXPECT_EQ(text::to_valid_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    // Long ASCII runs are skipped many bytes at a time: a bad byte in every place of the first
    // blocks, and a sequence cut off at the end, are still found.
    std::string const ascii(40, 'a');
    // at runs from 0 through 40, so the inserted bytes sit at every offset including the very end.
    for (std::size_t at = 0; at <= ascii.size(); ++at) {
        SCOPED_TRACE(at);
        std::string text = ascii;
        EXPECT_TRUE(text::is_valid_utf8(text.insert(at, "\xC3\xA9")));
        text = ascii;
        EXPECT_FALSE(text::is_valid_utf8(text.insert(at, "\xFF")));
    }
    // Two bytes of a three-byte sequence end the text and must be caught.
    EXPECT_FALSE(text::is_valid_utf8(ascii + "\xE2\x82"));
}
