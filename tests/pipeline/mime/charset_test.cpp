#include <gtest/gtest.h>

#include "pipeline/mime/charset.hpp"
#include "platform/text.hpp"

TEST(MimeCharset, ConvertsToValidUtf8)
{
    struct Case {
        char const* name;
        std::string_view bytes;
        char const* charset;
        char const* text;
    };
    constexpr Case kCases[] = {
        { "utf-8 as is", "Gr\xc3\xbc\xc3\x9f" "e", "utf-8", "Gr\u00FC\u00DFe" },
        { "invalid utf-8 byte replaced", "a\xff" "b", "UTF-8", "a\uFFFDb" },
        { "no charset reads as utf-8", "\xc3\xa9\xe9", "", "\u00E9\uFFFD" },
        { "us-ascii label on utf-8", "caf\xc3\xa9", "us-ascii", "caf\u00E9" },
        { "latin-1", "caf\xe9", "iso-8859-1", "caf\u00E9" },
        { "latin-1 alias", "caf\xe9", "latin1", "caf\u00E9" },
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
        EXPECT_TRUE(platform::text::is_valid_utf8(text));
        if (std::string_view(c.name) == "nul bytes survive")
            EXPECT_EQ(text, std::string_view("a\0b", 3));
        else
            EXPECT_EQ(text, c.text);
    }
}
