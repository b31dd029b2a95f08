/*
 * Checks the PCRE2 wrapper. translate rewrites \b into one- or two-sided lookarounds over the word
 * class kW, and \s and \S into White_Space properties, optionally making space runs possessive.
 * Compiled patterns are then checked for Unicode meaning and for one-sided rewrites matching the
 * full two-sided boundary. Group access, literal replacement, escape, loud failures on bad UTF-8
 * and a deep match are covered as well. matches() compiles a pattern and collects the text of each
 * match.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/pcre2_regex.hpp"

namespace regex = platform::regex;

namespace {

// These are word characters as this code defines them: letters, marks, decimal digits, connector
// punctuation and join controls. The expected translations and spelled-out boundaries are built
// from it.
constexpr char kW[] = "[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}]";

std::string boundary()
{
    // The two-sided boundary: a word character behind and none ahead, or none behind and one
    // ahead.
    return std::string("(?:(?<=") + kW + ")(?!" + kW + ")|(?<!" + kW + ")(?=" + kW + "))";
}

std::string before_word()
{
    // When the token after \b always starts with a word character, the word-ahead half is already
    // true, so only "no word behind" remains. after_word is the mirror case at the end of a word.
    return std::string("(?<!") + kW + ")";
}

std::string after_word()
{
    return std::string("(?!") + kW + ")";
}

std::vector<std::string> matches(std::string_view pattern, std::string_view subject,
    regex::SpaceRuns runs = regex::SpaceRuns::Greedy)
{
    // A failed compile is recorded but the helper carries on. Spans are byte offsets, start
    // inclusive and end exclusive.
    auto compiled = regex::Regex::compile(pattern, runs);
    EXPECT_TRUE(compiled) << compiled.error();
    std::vector<std::string> out;
    auto spans = compiled->find_all(subject);
    EXPECT_TRUE(spans) << spans.error();
    for (auto span : *spans)
        out.emplace_back(subject.substr(span.start, span.end - span.start));
    return out;
}

}

TEST(RegexTranslate, AdjustsBoundariesSpacesAndRuns)
{
    struct Case {
        char const* name;
        std::string in;
        std::string out;
        regex::SpaceRuns runs = regex::SpaceRuns::Greedy;
    };
    // \b beside a token that always consumes a word character (letters, \d, [0-9], digit-only
    // alternatives, _, é) keeps one side. Beside a certain non-word character such as \. or :, the
    // lookaround looks for a word character on the far side. Undecided neighbours (an optional
    // digit then a dot, mixed alternatives, a class with &, \p{L}, a preceding quantifier) get the
    // full form. Possessive mode changes only greedy \s*.
    Case const kCases[] = {
        { "plain text unchanged", "abc[0-9]{2,}", "abc[0-9]{2,}" },
        { "boundary next to letters", "\\bx\\b", before_word() + "x" + after_word() },
        { "boundary before punctuation", "\\b\\.", std::string("(?<=") + kW + ")\\." },
        { "boundary after punctuation", ":\\b", std::string(":(?=") + kW + ")" },
        { "boundary before a class of digits", "\\b[0-9]{3}", before_word() + "[0-9]{3}" },
        { "boundary before a group of digit alternatives", "\\b(?:4[0-9]|5(?:1|2))", before_word() + "(?:4[0-9]|5(?:1|2))" },
        { "boundary before an optional digit and a digit", "\\b[01]?[0-9]", before_word() + "[01]?[0-9]" },
        { "boundary before an optional digit and a dot", "\\b[01]?\\.", boundary() + "[01]?\\." },
        { "boundary before mixed alternatives", "\\b(?:a|\\.)", boundary() + "(?:a|\\.)" },
        { "boundary before a non-ASCII letter", "(?i)\\bé", "(?i)" + before_word() + "é" },
        { "boundary before an underscore", "\\b_", before_word() + "_" },
        { "boundary before a class with punctuation", "\\b[a-z&]", boundary() + "[a-z&]" },
        { "boundary after a repeated class", "[0-9]{4}\\b", "[0-9]{4}" + boundary() },
        { "boundary after a quantifier", "a+\\b", "a+" + boundary() },
        { "boundary before a property", "\\b\\p{L}", boundary() + "\\p{L}" },
        { "boundary before an escaped digit class", "\\b\\d", before_word() + "\\d" },
        { "space outside a class", "a\\s+b", "a\\p{White_Space}+b" },
        { "space inside a class", "[-.\\s]?", "[-.\\p{White_Space}]?" },
        { "non-space", "\\S+", "\\P{White_Space}+" },
        { "escaped backslash is not an escape of b", "\\\\b", "\\\\b" },
        { "b inside a class stays", "[\\b]", "[\\b]" },
        { "literal ] first in a class", "[]\\s]", "[]\\p{White_Space}]" },
        { "literal ] first in a negated class", "[^]\\s]\\b", "[^]\\p{White_Space}]" + boundary() },
        { "POSIX class inside a class", "[[:alpha:]\\s]\\b", "[[:alpha:]\\p{White_Space}]" + boundary() },
        { "quoted section untouched", "\\Q\\b\\s\\E\\s", "\\Q\\b\\s\\E\\p{White_Space}" },
        { "other escapes kept", "\\d\\.\\-\\(", "\\d\\.\\-\\(" },
        { "possessive runs", "a\\s*:?\\s*b", "a\\p{White_Space}*+:?\\p{White_Space}*+b", regex::SpaceRuns::Possessive },
        { "possessive leaves lazy and possessive alone", "\\s*?\\s*+\\s+", "\\p{White_Space}*?\\p{White_Space}*+\\p{White_Space}+",
            regex::SpaceRuns::Possessive },
        { "greedy runs by default", "a\\s*b", "a\\p{White_Space}*b" },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(regex::translate(c.in, c.runs), c.out);
    }
}

TEST(Regex, UnicodeMeaning)
{
    struct Case {
        char const* name;
        char const* pattern;
        char const* subject;
        std::vector<std::string> found;
    };
    // In "a(x (x" only the first "(x" matches, because a boundary before ( needs a word character
    // behind it. With (?m), "x\r\nx\nx" yields two x's, since $ does not match before \r. "x*" on
    // "éx" matches empty at 0, then steps over both bytes of é to match x at 2, then empty at the
    // end.
    Case const kCases[] = {
        { "accented name is a whole word", "(?i)\\bzoë\\b", "Zoë, ZOË and zoëy", { "Zoë", "ZOË" } },
        { "combining mark is a word character", "\\bJose\\b", "Jose\u0301 Jose", { "Jose" } },
        { "boundary before a non-word first character needs a word before it", "\\b\\(x", "a(x (x", { "(x" } },
        { "no-break space is white space", "a\\sb", "a\u00A0b a\u2003b a\u200Bb", { "a\u00A0b", "a\u2003b" } },
        { "white space inside a class", "a[-\\s]b", "a b a-b a\u0085b", { "a b", "a-b", "a\u0085b" } },
        { "\\d takes any decimal digit", "\\d{3}", "١٢٣ 456", { "١٢٣", "456" } },
        { "[0-9] only ASCII digits", "[0-9]{3}", "١٢٣ 456", { "456" } },
        { "digits are word characters", "\\b12\\b", "112 12 ١12", { "12" } },
        { "connector punctuation is a word character", "\\bab\\b", "ab_ ab‿ ab", { "ab" } },
        { "case folding is Unicode", "(?i)straße", "STRASSE Straße STRAẞE", { "Straße", "STRAẞE" } },
        { "$ without (?m) only at the very end", "x$", "x\nx", { "x" } },
        { "(?m) anchors at every line", "(?m)^x$", "x\r\nx\nx", { "x", "x" } },
        { "leftmost-first alternation", "Dr|Drive", "Drive", { "Dr" } },
        { "empty matches advance by a whole character", "x*", "éx", { "", "x", "" } },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(matches(c.pattern, c.subject), c.found);
    }
}

TEST(Regex, OneSidedBoundariesMatchLikeTwoSided)
{
    // The catalogue's boundary patterns, with every \b spelled out in its two-sided form.
    char const* const kPatterns[] = {
        "\\b[0-9]{3}-[0-9]{2}-[0-9]{4}\\b",
        "\\b(?:4[0-9]{3}|5[1-5][0-9]{2}|2[2-7][0-9]{2}|3[47][0-9]{2}|6(?:011|5[0-9]{2}))[- ]?(?:[0-9]{4}[- ]?){2,3}[0-9]{1,4}\\b",
        "\\b(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\b",
        "\\b(?:Dr|Mr|Mrs|Ms|Prof|Miss)\\.?\\s+[A-Z][a-zA-Z]+",
        "(?i)\\b[A-Z]{2}\\s*\\d{2}\\s*\\d{2}\\s*\\d{2}\\s*[A-D]\\b",
        "\\b\\d{2}-\\d{2}-\\d{2}\\b",
        "(?i)\\bann\\b", "(?i)\\bcontact\\:\\b", "(?i)\\b\\(ann\\)\\b", "(?i)\\bzoë\\b",
    };
    // The subjects put word characters right against the matches: letters, _, combining marks,
    // Arabic-Indic digits and a zero-width joiner, plus a no-break space.
    std::string const subjects[] = {
        "123-45-6789 a123-45-6789 123-45-67890 _123-45-6789 é123-45-6789 1\u0301 123-45-6789\u0301",
        "4111 1111 1111 1111 x4111111111111111 4111-1111-1111-1111_ ٣4111 1111 1111 1111",
        "192.168.1.1 1192.168.1.1 10.0.0.256 a10.0.0.1 10.0.0.1é ١10.0.0.1",
        "Dr. Who Mr Smith xMr Smith Mrs\u00A0Jones _Ms Lee",
        "ab 12 34 56 c AB123456C xAB123456C AB 12 34 56 C5 ab١٢٣٤٥٦c",
        "12-34-56 112-34-56 12-34-567 ١12-34-56 12-34-56_",
        "Ann ann_ Annabel ANN\u200D xann ann\u0301 (ann) contact: contact:x ZOË zoëy",
    };
    for (auto const* pattern : kPatterns) {
        SCOPED_TRACE(pattern);
        std::string spelled;
        // Every two-character \b sequence is replaced as text; none of these patterns has an
        // escaped backslash before b, so each hit is a real boundary. Both forms then go through
        // compile, so only the boundary spelling differs.
        for (std::string_view rest = pattern; !rest.empty();) {
            if (rest.starts_with("\\b")) {
                spelled += boundary();
                rest.remove_prefix(2);
            } else {
                spelled += rest.front();
                rest.remove_prefix(1);
            }
        }
        for (auto const& subject : subjects)
            EXPECT_EQ(matches(pattern, subject), matches(spelled, subject)) << subject;
    }
}

TEST(Regex, GroupsAndReplacement)
{
    auto compiled = regex::Regex::compile("(a)|(b)");
    ASSERT_TRUE(compiled);
    EXPECT_EQ(compiled->group_count(), 2u);
    std::vector<std::string> seen;
    // An alternative that took no part leaves its group empty, so value_or supplies the dash: a-
    // for the first match and -b for the second.
    auto done = compiled->for_each_match("ab", [&](regex::Match const& match) {
        seen.push_back(std::string(match.group(1).value_or("-")) + std::string(match.group(2).value_or("-")));
    });
    ASSERT_TRUE(done);
    EXPECT_EQ(seen, (std::vector<std::string> { "a-", "-b" }));

    auto dollar = regex::Regex::compile("n");
    ASSERT_TRUE(dollar);
    // In nan both n's become the text $0\1 unexpanded, with the a kept between them.
    EXPECT_EQ(dollar->replace_all("nan", "$0\\1"), "$0\\1a$0\\1"); // inserted literally
}

TEST(Regex, EscapedNamesMatchLiterally)
{
    struct Case {
        char const* name;
        char const* literal;
        char const* subject;
        std::vector<std::string> found;
    };
    // The escaped text must match its literal, backslashes included, and nothing else.
    Case const kCases[] = {
        { "dot", "O.Brien", "OxBrien O.Brien", { "O.Brien" } },
        { "meta characters", "a+b(c)[d]{2}|e^$\\*?", "a+b(c)[d]{2}|e^$\\*?", { "a+b(c)[d]{2}|e^$\\*?" } },
        { "space and hash", "Ann #1", "Ann #1", { "Ann #1" } },
        { "non-ASCII untouched", "Łukasz", "Łukasz", { "Łukasz" } },
        { "escape-like letters stay letters", "\\Qs\\E", "\\Qs\\E", { "\\Qs\\E" } },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(matches(regex::escape(c.literal), c.subject), c.found);
    }
}

TEST(Regex, FailuresAreLoud)
{
    auto bad = regex::Regex::compile("(a");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("offset"), std::string::npos) << bad.error();

    auto any = regex::Regex::compile("a");
    ASSERT_TRUE(any);
    // The literal is split because a hex escape runs on through every following hex digit, so
    // \xFFa would be one escape. The bad byte makes the call fail instead of reporting no match.
    auto invalid = any->find_all("a\xFF" "a");
    ASSERT_FALSE(invalid); // never read as "no match"
    EXPECT_FALSE(any->replace_all("\xC3", "x"));
}

TEST(Regex, DeepBacktrackingStillMatches)
{
    // A long run of repetitions outgrows the JIT's default stack; the match must still be found.
    std::string subject;
    // 30000 copies of "Ab " followed by "Ab" make 90002 bytes, and the single match must reach the
    // end.
    for (int i = 0; i < 30000; ++i)
        subject += "Ab ";
    subject += "Ab";
    auto compiled = regex::Regex::compile("^([A-Z][a-z]+(?:\\s+[A-Z][a-z]+)+)\\s*$");
    ASSERT_TRUE(compiled);
    auto spans = compiled->find_all(subject);
    ASSERT_TRUE(spans) << spans.error();
    ASSERT_EQ(spans->size(), 1u);
    EXPECT_EQ((*spans)[0].end, subject.size());
}
