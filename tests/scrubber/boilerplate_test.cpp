#include "pipeline/scrubber/boilerplate.hpp"
#include "scrubber/support.hpp"

using namespace pipeline::scrubber;

TEST(BodyFinishing, CutsSignaturesHistoryAndDisclaimers)
{
    struct Case {
        char const* name;
        char const* body;
        char const* out;
    };
    Case const kCases[] = {
        { "signature delimiter", "Text\n-- \nAnn Lee\n555", "Text" },
        { "delimiter on the first line is not cut", "-- \nAnn", "-- \nAnn" },
        { "second marker cuts earlier", "A\n--\nB\n-- \nC", "A" },
        { "mobile footer", "On my way\nSent from my phone", "On my way" },
        { "mobile footer first line stays", "Sent from my phone", "Sent from my phone" },
        { "Outlook footer", "Yes\nGet Outlook for iOS", "Yes" },
        { "sign-off line", "See you.\nKind regards,\nAnn", "See you." },
        { "sign-off in capitals after spaces", "See you.\n  BEST REGARDS\nAnn", "See you." },
        { "sign-off on the first line empties", "Thanks, I will check.", "" },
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
        EXPECT_EQ(finish_body(c.body), c.out);
    }
}

TEST(BodyFinishing, StripStepsEachSeeTheTextBeforeTheCut)
{
    struct Case {
        char const* name;
        char const* text;
        char const* out;
    };
    Case const kCases[] = {
        { "history marker after the sign-off is out of sight", "a\nThanks, b\n-----Original Message-----", "a" },
        { "earliest of sign-off and reply header", "a\nOn Tue Bob wrote:\nb\nCheers, c", "a" },
        { "disclaimer after the cut", "a\nregards, x\nDisclaimer: y", "a" },
        { "disclaimer before the cut", "a\nDisclaimer: y\nregards, x", "a" },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(strip_boilerplate(c.text), c.out);
    }

    EXPECT_EQ(find_line_prefix_ci("x\n  Best Wishes\n", kSignoffPrefixes), std::optional<std::size_t>(2));
    EXPECT_EQ(find_line_prefix_ci("x\ny", kSignoffPrefixes), std::nullopt);
    EXPECT_EQ(find_line_prefix_ci("ok\r\nTHINK BEFORE YOU PRINT", kDisclaimerPrefixes), std::optional<std::size_t>(4));
}
