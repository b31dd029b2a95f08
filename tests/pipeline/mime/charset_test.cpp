/*
 * Checks that decode_charset turns bytes under a MIME charset label into UTF-8, one table row per
 * case with the bytes, the label and the expected text. Every result must be valid UTF-8 as well
 * as equal to the expected text. The rows cover labels in any case and with padding, aliases,
 * labels read as a wider charset, multibyte and stateful charsets, cut-off input, unknown labels
 * and embedded NUL bytes.
 */
#include <gtest/gtest.h>

#include "pipeline/mime/charset.hpp"
#include "platform/text.hpp"

TEST(MimeCharset, ConvertsToValidUtf8)
{
    struct Case {
        char const* name;
        // A string_view rather than a C string, so that the NUL case can hold all three of its
        // bytes.
        std::string_view bytes;
        char const* charset;
        char const* text;
    };
    constexpr Case kCases[] = {
        { "utf-8 as is", "Gr\xc3\xbc\xc3\x9f" "e", "utf-8", "Gr\u00FC\u00DFe" },
        { "invalid utf-8 byte replaced", "a\xff" "b", "UTF-8", "a\uFFFDb" },
        // Without a label, UTF-8 where the bytes are UTF-8, windows-1252 for every other byte.
        { "no charset reads as utf-8", "\xc3\xa9\xe9", "", "\u00E9\u00E9" },
        { "no charset, windows quotes", "\x93q\x94 \x96", "", "\u201Cq\u201D \u2013" },
        { "us-ascii label on utf-8", "caf\xc3\xa9", "us-ascii", "caf\u00E9" },
        { "us-ascii label on windows-1252", "it\x92s \x80" "5", "US-ASCII", "it\u2019s \u20AC5" },
        { "latin-1", "caf\xe9", "iso-8859-1", "caf\u00E9" },
        { "latin-1 alias", "caf\xe9", "latin1", "caf\u00E9" },
        // WHATWG: these labels are windows-1252, which writers under them use.
        { "latin-1 label on windows quotes", "\x93q\x94 \x80", "iso-8859-1", "\u201Cq\u201D \u20AC" },
        { "label with capitals and blanks", "\x93q\x94", " ISO-8859-1 ", "\u201Cq\u201D" },
        { "latin-1 label on utf-8 is still latin-1", "\xc3\xa9", "latin1", "\u00C3\u00A9" },
        { "cp-1252 alias", "\x84low\x93", "cp-1252", "\u201Elow\u201C" },
        { "x-sjis alias", "\x82\xa0\x87\x40", "x-sjis", "\u3042\u2460" },
        { "gb2312 label on GBK", "\x81\x40\xc4\xe3", "gb2312", "\u4E02\u4F60" },
        { "ks_c_5601-1987 label", "\xc7\xd1\x81\x41", "ks_c_5601-1987", "\uD55C\uAC02" },
        { "windows-1252 quotes", "\x93q\x94 \x80", "windows-1252", "\u201Cq\u201D \u20AC" },
        { "byte without a character", "a\x81" "b", "windows-1252", "a\uFFFDb" },
        { "stateful iso-2022-jp", "\x1b$B$3$s\x1b(B!", "iso-2022-jp", "\u3053\u3093!" },
        { "shift_jis cut short", "\x82\xa0\x82", "shift_jis", "\u3042\uFFFD" },
        { "unknown charset", "ok\xe9", "x-no-such-charset", "ok\uFFFD" },
        { "nul bytes survive", std::string_view("a\0b", 3), "iso-8859-1", "a" },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string text = pipeline::decode_charset(c.bytes, c.charset);
        // Checked apart from the exact match, so every case must give valid UTF-8, including those
        // whose bytes are replaced with U+FFFD.
        EXPECT_TRUE(platform::text::is_valid_utf8(text));
        // The expected text is a C string, which ends at the NUL and would compare as just "a", so
        // this case compares against all three bytes instead.
        if (std::string_view(c.name) == "nul bytes survive")
            EXPECT_EQ(text, std::string_view("a\0b", 3));
        else
            EXPECT_EQ(text, c.text);
    }
}
