/*
 * Tests the scrubber's body finishing, which cuts an e-mail body at the earliest of a signature
 * delimiter, phone or Outlook footer, sign-off line, reply or forward header, history marker or
 * disclaimer, drops lines starting with ">", turns CR LF into LF and trims white space at both
 * ends. expect_finished runs each case through finish_body, which returns a new string, and
 * finish_body_in_place, which rewrites its argument, so the two entry points are held to the same
 * result. Further cases check strip_boilerplate on its own, where each step searches only the text
 * before the cut an earlier step made, and the line finders find_signoff_line and
 * find_line_prefix_ci.
 */
#include "pipeline/scrubber/boilerplate.hpp"
#include "scrubber/support.hpp"

using namespace pipeline::scrubber;

namespace {

// The body finished both ways: as a new text and in its own storage.
void expect_finished(char const* body, char const* out)
{
    EXPECT_EQ(finish_body(body), out);
    // The copy gives finish_body_in_place a string of its own to rewrite, so the same literal can
    // be checked both ways.
    std::string text = body;
    finish_body_in_place(text);
    EXPECT_EQ(text, out);
}

}

TEST(BodyFinishing, CutsSignaturesHistoryAndDisclaimers)
{
    struct Case {
        char const* name;
        char const* body;
        char const* out;
    };
    // A marker on the body's first line is never cut, so a body that is only a footer survives; a
    // reply header must be "On" with a capital O and end in "wrote:" with nothing after; a forward
    // header needs From followed by Sent, To and Subject lines and something after them.
    Case const kCases[] = {
        { "signature delimiter", "Text\n-- \nAnn Lee\n555", "Text" },
        { "delimiter on the first line is not cut", "-- \nAnn", "-- \nAnn" },
        { "second marker cuts earlier", "A\n--\nB\n-- \nC", "A" },
        { "a later marker must end before the earlier cut", "A\n--\n-- \nB", "A\n--" },
        { "mobile footer", "On my way\nSent from my phone", "On my way" },
        { "mobile footer first line stays", "Sent from my phone", "Sent from my phone" },
        { "Outlook footer", "Yes\nGet Outlook for iOS", "Yes" },
        { "sign-off line", "See you.\nKind regards,\nAnn", "See you." },
        { "sign-off in capitals after spaces", "See you.\n  BEST REGARDS\nAnn", "See you." },
        { "a sentence after a sign-off word stays", "Thanks, I will check.", "Thanks, I will check." },
        { "regards without comma stays", "Fine\nRegards\nAnn", "Fine\nRegards\nAnn" },
        { "regards with comma", "Fine\nRegards, Ann", "Fine" },
        { "reply header", "Yes.\nOn Mon, 3 Jun 2024 at 10:00, Ann wrote:\n> old", "Yes." },
        { "reply header with a space after wrote:", "Yes.\nOn Mon Ann wrote: \nmore", "Yes.\nOn Mon Ann wrote: \nmore" },
        { "reply header needs a capital O", "Yes.\non Monday Ann wrote:\nmore", "Yes.\non Monday Ann wrote:\nmore" },
        { "forward header", "FYI\nFrom: Ann\nSent: Monday\nTo: Bob\nSubject: Plan\nbody", "FYI" },
        { "forward header needs three lines after", "FYI\nFrom: Ann\nSent: Monday\nTo: Bob", "FYI\nFrom: Ann\nSent: Monday\nTo: Bob" },
        { "history marker", "Ok\n-----Original Message-----\nold", "Ok" },
        { "disclaimer", "Ok\nConfidentiality notice: this", "Ok" },
        { "quoted lines dropped", "a\n> quoted\n\n > kept\nb", "a\n\n > kept\nb" },
        { "CR LF becomes LF", "a\r\nb\r\n", "a\nb" },
        { "final CR trimmed at the end", "a\r\nb\r", "a\nb" },
        { "lone CR stays", "a\rb", "a\rb" },
        { "white space trimmed", "\u00A0\n  text \u3000\n", "text" },
        { "empty", "", "" },
        { "Unicode lower-casing finds the prefix", "Ok\n\u212Aind regards", "Ok" },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each row goes through both finishing forms, and SCOPED_TRACE names the row when either
        // one differs.
        expect_finished(c.body, c.out);
    }
}

TEST(BodyFinishing, SignOffLineHoldsAtMostAShortName)
{
    struct Case {
        char const* name;
        char const* body;
        char const* out;
    };
    // After a sign-off prefix, up to three name words still make a sign-off line, including
    // placeholders, accents, hyphens, apostrophes and a trailing smiley; four words, digits or a
    // lower-case word make it a sentence, and a first line is never cut.
    Case const kCases[] = {
        { "prefix and comma", "See you.\nKind regards,", "See you." },
        { "prefix and a name", "See you.\nRegards, Ann", "See you." },
        { "prefix and two names", "See you.\nThanks, Ann Lee", "See you." },
        { "exclamation mark", "See you.\nMany thanks!", "See you." },
        { "three name words", "See you.\nBest wishes, Ann Marie Lee.", "See you." },
        { "four name words are a sentence", "See you.\nBest wishes, Ann Marie Lee Ray", "See you.\nBest wishes, Ann Marie Lee Ray" },
        { "placeholders", "See you.\nKind regards, [PERSON_0] [PERSON_1]", "See you." },
        { "accented name and hyphen", "See you.\ncheers, Zoë O'Brien-Ségolène :)", "See you." },
        { "sign-off with a name below it", "See you.\nKind regards,\nAnn Lee\nSales", "See you." },
        { "sentence on the first line", "Thanks, I will check.", "Thanks, I will check." },
        { "long first line", "Many thanks for the quick reply, the draft is attached.\nAnn",
            "Many thanks for the quick reply, the draft is attached.\nAnn" },
        { "sentence then a real sign-off", "Thanks, I will check.\nMore text.\nThanks,\nAnn", "Thanks, I will check.\nMore text." },
        { "a longer word is no prefix", "Many thanksgiving plans.\nok", "Many thanksgiving plans.\nok" },
        { "digits are no name", "Ok\nRegards, 2024", "Ok\nRegards, 2024" },
        { "a small word is no name", "Ok\nKind regards to all", "Ok\nKind regards to all" },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        expect_finished(c.body, c.out);
    }
    // The answer 16 is the start of the second line, since "Thanks, will do\n" is 16 bytes; the
    // two leading spaces put the prefix itself at 18, so the offset returned is the line's, and
    // the first line is skipped as a sentence.
    EXPECT_EQ(find_signoff_line("Thanks, will do\n  Thanks, Ann\n"), std::optional<std::size_t>(16));
}

TEST(BodyFinishing, StripStepsEachSeeTheTextBeforeTheCut)
{
    struct Case {
        char const* name;
        char const* text;
        char const* out;
    };
    // Each step searches only up to the cut made so far, so a history marker after a sign-off is
    // never reached; a history marker in mid-line ends that line for the later steps, which is why
    // "Disc" stays before it.
    Case const kCases[] = {
        { "history marker after the sign-off is out of sight", "a\nThanks, Bo\n-----Original Message-----", "a" },
        { "earliest of sign-off and reply header", "a\nOn Tue Bob wrote:\nb\nCheers, Cy", "a" },
        { "disclaimer after the cut", "a\nregards, Xi\nDisclaimer: y", "a" },
        { "disclaimer before the cut", "a\nDisclaimer: y\nregards, Xi", "a" },
        { "the history marker ends its line for the later steps", "a\nOn Mon Bob wrote:-----Original Message-----", "a" },
        { "history marker inside a word", "a\nDisc-----Original Message-----laimer", "a\nDisc" },
        { "forward fields in capitals after spaces", "a\n  From: x\n SENT: x\n TO: y\n SUBJECT: z\nb", "a" },
        { "a reply header among the forward fields cuts there", "a\nFrom: Ann\nOn Mon Bob wrote:\nSent: x To: y Subject: z\nw",
            "a\nFrom: Ann" },
        { "a sign-off among the forward fields cuts there", "a\nFrom: Ann\nThanks, Bo\nSent: x To: y Subject: z\nb\nc",
            "a\nFrom: Ann" },
        { "forward fields cut short by the history marker", "a\nFrom: Ann\nSent: x\nTo: y-----Original Message-----\nSubject: z",
            "a\nFrom: Ann\nSent: x\nTo: y" },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(strip_boilerplate(c.text), c.out);
    }

    // As in find_signoff_line, the result is the line start, 2 after "x\n", not the offset of the
    // prefix after the spaces; the match ignores case.
    EXPECT_EQ(find_line_prefix_ci("x\n  Best Wishes\n", kSignoffPrefixes), std::optional<std::size_t>(2));
    // nullopt when no line starts with any listed prefix.
    EXPECT_EQ(find_line_prefix_ci("x\ny", kSignoffPrefixes), std::nullopt);
    // "ok\r\n" is four bytes, so the line after CR LF starts at 4: a CR before the line feed does
    // not shift the start.
    EXPECT_EQ(find_line_prefix_ci("ok\r\nTHINK BEFORE YOU PRINT", kDisclaimerPrefixes), std::optional<std::size_t>(4));
}
