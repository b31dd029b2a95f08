/*
 * Tests html_to_text, which renders HTML as plain text. Tags vanish, runs of white space collapse
 * to one blank, and block elements and line breaks become newlines. Script, style, head, comments
 * and doctype are dropped with their content. Named and numeric character references are resolved,
 * and unknown or malformed ones are left as written.
 */
#include <gtest/gtest.h>

#include "pipeline/mime/html_text.hpp"

TEST(HtmlText, RendersMarkupAsText)
{
    struct Case {
        char const* name;
        char const* html;
        char const* text;
    };
    // Table cells in a row join with a blank and rows with a newline, paragraphs get one empty
    // line between them, and pre keeps its blanks and newlines.
    constexpr Case kCases[] = {
        { "plain text", "just text", "just text" },
        { "inline tags vanish", "a <b>bold</b> <a href=\"x>y\">link</a>", "a bold link" },
        { "white space collapses", "  a \n\t b  ", "a b" },
        { "paragraphs", "<p>one</p><p>two</p>", "one\n\ntwo" },
        { "line breaks", "a<br>b<br/>c<BR >d", "a\nb\nc\nd" },
        { "blocks", "<div>a</div><div>b</div><ul><li>c</li><li>d</li></ul>", "a\nb\nc\nd" },
        { "table cells", "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "a b\nc" },
        { "script and style dropped", "<style>p{}</style>a<script>if (a < b) x();</script>b", "ab" },
        { "head dropped", "<html><head><title>T</title></head><body>x</body></html>", "x" },
        { "comments dropped", "a<!-- <p>hidden</p> -->b", "ab" },
        { "doctype dropped", "<!DOCTYPE html><p>x</p>", "x" },
        { "named references", "&lt;a&gt; &amp; &quot;q&quot; &apos;s&apos; caf&eacute;", "<a> & \"q\" 's' caf\u00E9" },
        { "numeric references", "&#65;&#x42;&#X43; &#8212;", "ABC \u2014" },
        { "invalid references", "&#0; &#xD800; &#x110000; &#9999999;", "\uFFFD \uFFFD \uFFFD \uFFFD" },
        { "unknown reference stays", "&bogus; & a&b", "&bogus; & a&b" },
        { "lone angle bracket", "1 < 2 and 3 > 2", "1 < 2 and 3 > 2" },
        { "pre keeps lines", "<pre>a  b\n  c</pre>d", "a  b\n  c\nd" },
        { "unterminated tag", "a<p class=\"x", "a" },
        { "unterminated script", "a<script>b", "a" },
        { "leading breaks dropped", "<br><p></p>x", "x" },
        { "nbsp is kept", "a&nbsp;b", "a\u00A0b" },
        // The WHATWG table: every name, the longest match, some without ";".
        { "names beyond the common ones", "&ecirc;tre &aring; &frac12; &rarr; &bdquo;x&ldquo;", "\u00EAtre \u00E5 \u00BD \u2192 \u201Ex\u201C" },
        { "longest name", "&CounterClockwiseContourIntegral;", "\u2233" },
        { "two code points", "&NotEqualTilde; &fjlig;", "\u2242\u0338 fj" },
        { "legacy names without semicolon", "&amp &copy 2025 &eacutex &AMP", "& \u00A9 2025 \u00E9x &" },
        { "longest legacy prefix", "&notit; &notin &notin;", "\u00ACit; \u00ACin \u2209" },
        { "names that need their semicolon", "&rarr &hellip x", "&rarr &hellip x" },
        { "case matters", "&AMP; &Amp; &EACUTE;", "& &Amp; &EACUTE;" },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        // Invalid numeric references, such as zero, a surrogate or a value past U+10FFFF, must
        // each become U+FFFD rather than vanish.
        EXPECT_EQ(pipeline::html_to_text(c.html), c.text);
    }
}

TEST(HtmlText, ManyAmpersandsWithoutSemicolonStayLinear)
{
    // 1 << 20 gives 1,048,576 ampersands, none followed by a name, so every one must come out
    // unchanged; the assertion compares only the output.
    std::string html(1 << 20, '&');
    EXPECT_EQ(pipeline::html_to_text(html), html);
}
