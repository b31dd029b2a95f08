/*
 * Tests the scrubber's single-pattern replacement passes. Each catalogue pattern is run alone
 * through apply_regex_replacement, and the test checks both the rewritten text and the records
 * pushed, written by describe as "CATEGORY:matched text". Further tests check that a match already
 * bracketed like a placeholder stays, that in-place replacement leaves each string with its own
 * result, and the pass table's fixed order and text scope. They also check that a long space run
 * after "account" stays fast, and that splitting at email addresses appends parts that join back
 * with "[EMAIL]".
 */
#include <algorithm>
#include <random>

#include <fmt/format.h>

#include "pipeline/scrubber/line_starts.hpp"
#include "pipeline/scrubber/passes.hpp"
#include "scrubber/support.hpp"

using namespace pipeline::scrubber;
using scrubber_test::catalogue;
using scrubber_test::describe;

namespace {

// Looks up the pass (replacement text and category) held in the pattern's rule row, so each case
// uses the same settings as the pipeline.
Pass const& pass_of(PatternId id)
{
    return rule(id).pass;
}

}

TEST(PatternPasses, EachPassOnItsOwn)
{
    // One pattern run alone on one input. records lists the expected describe() strings in match
    // order, and is empty when the input must come back unchanged.
    struct Case {
        char const* name;
        PatternId pattern;
        char const* in;
        char const* out;
        std::vector<std::string> records;
    };
    // Negative cases pin the edges of each rule. For example, "12-34-56 and 112-34-56" replaces
    // only the first code, because the second has a digit before it.
    Case const kCases[] = {
        { "title", PatternId::Title, "Dear Ms. Jones", "Dear [PERSON]", { "TITLE_NAME:Ms. Jones" } },
        { "title needs a capital", PatternId::Title, "Mr smith", "Mr smith", {} },
        { "contact with its label", PatternId::ContactName, "Contact: Anna Berg", "[PERSON]", { "CONTACT_NAME:Contact: Anna Berg" } },
        { "contact keyword in any case", PatternId::ContactName, "CONTACT: Anna Berg", "[PERSON]", { "CONTACT_NAME:CONTACT: Anna Berg" } },
        { "contact name in small letters is no name", PatternId::ContactName, "contact: anna berg", "contact: anna berg", {} },
        { "company", PatternId::CompanyName, "from Acme Widgets Ltd today", "from [ORG] today", { "ORG_COMPANY:Acme Widgets Ltd" } },
        { "email", PatternId::Email, "mail ann.lee+x@mail.example.co.uk now", "mail [EMAIL] now", { "EMAIL:ann.lee+x@mail.example.co.uk" } },
        { "NINO case-insensitive", PatternId::UkNino, "ab 12 34 56 c", "[NINO]", { "NINO:ab 12 34 56 c" } },
        { "SSN", PatternId::Ssn, "SSN 123-45-6789.", "SSN [SSN].", { "SSN:123-45-6789" } },
        { "VAT", PatternId::UkVat, "GB 123 4567 89", "[VAT]", { "VAT:GB 123 4567 89" } },
        { "card", PatternId::CreditCard, "card 4111 1111 1111 1111 ok", "card [CREDIT_CARD] ok", { "CREDIT_CARD:4111 1111 1111 1111" } },
        { "PO reference", PatternId::PoRef, "PO-AB12CD34", "[PO_REF]", { "PO_REF:PO-AB12CD34" } },
        { "international phone", PatternId::InternationalPhone, "+44 20 7946 0958", "[PHONE]", { "PHONE_INTL:+44 20 7946 0958" } },
        { "phone", PatternId::Phone, "call 555-123-4567", "call [PHONE]", { "PHONE:555-123-4567" } },
        { "IP", PatternId::IpAddress, "host 192.168.1.20.", "host [IP_ADDRESS].", { "IP_ADDRESS:192.168.1.20" } },
        { "postcode", PatternId::UkPostcode, "London SW1A 1AA", "London [POSTCODE]", { "POSTCODE:SW1A 1AA" } },
        { "address", PatternId::Address, "at 221 Baker Street today", "at [ADDRESS] today", { "ADDRESS:221 Baker Street" } },
        { "greeting at a line start", PatternId::GreetingName, "Hi Team,", "[PERSON],", { "GREETING_NAME:Hi Team" } },
        { "greeting takes no small word", PatternId::GreetingName, "Hi team,", "Hi team,", {} },
        { "greeting without a word", PatternId::GreetingName, "Say Hi", "Say Hi", {} },
        { "greeting stays on its line", PatternId::GreetingName, "Hi Team\nPlease find 2 files", "[PERSON]\nPlease find 2 files",
            { "GREETING_NAME:Hi Team" } },
        { "sign-off line", PatternId::SignoffName, "thanks\nBest Regards  \nx", "thanks\n[PERSON]\nx", { "SIGNOFF_NAME:Best Regards  " } },
        { "sign-off runs over line breaks", PatternId::SignoffName, "Thanks\nAnn Lee", "[PERSON]", { "SIGNOFF_NAME:Thanks\nAnn Lee" } },
        { "sign-off is case-sensitive", PatternId::SignoffName, "Best regards", "Best regards", {} },
        { "sort code", PatternId::UkSortCode, "12-34-56 and 112-34-56", "[SORT_CODE] and 112-34-56", { "SORT_CODE:12-34-56" } },
        { "bank account replaced whole", PatternId::UkBankAccount, "Account no: 12345678", "[BANK_ACCOUNT]",
            { "BANK_ACCOUNT:Account no: 12345678" } },
        { "two matches two records", PatternId::Phone, "555-123-4567 or 555-765-4321", "[PHONE] or [PHONE]",
            { "PHONE:555-123-4567", "PHONE:555-765-4321" } },
        { "no match", PatternId::Phone, "nothing here", "nothing here", {} },
        // Unicode: accents, non-breaking spaces, non-ASCII digits, combining marks.
        { "title before an accented name", PatternId::Title, "Dr. Émile", "Dr. Émile", {} },
        { "title followed by a no-break space", PatternId::Title, "Mr\u00A0Smith", "[PERSON]", { "TITLE_NAME:Mr\u00A0Smith" } },
        { "NINO with Arabic-Indic digits", PatternId::UkNino, "AB ١٢ ٣٤ ٥٦ C", "[NINO]", { "NINO:AB ١٢ ٣٤ ٥٦ C" } },
        { "sort code with a combining mark after it", PatternId::UkSortCode, "12-34-56\u0301", "12-34-56\u0301", {} },
        { "SSN after a letter with no boundary", PatternId::Ssn, "é123-45-6789", "é123-45-6789", {} },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        auto const& pass = pass_of(c.pattern);
        std::vector<pipeline::PiiReplacement> records;
        // The compiled pattern comes from the catalogue; the placeholder and category come from
        // the pattern's own pass row.
        auto out = apply_regex_replacement(c.in, catalogue()[c.pattern], Catalogue::name(c.pattern), pass.replacement,
            pass.category, records);
        // A failed search carries an error, and its display text is printed with the failed
        // assertion.
        ASSERT_TRUE(out) << out.error().display();
        EXPECT_EQ(*out, c.out);
        EXPECT_EQ(describe(records), c.records);
        // In these calls every record carries the pass's placeholder, and its start and end stay
        // zero.
        for (auto const& record : records) {
            EXPECT_EQ(record.replacement, pass.replacement);
            EXPECT_EQ(record.start, 0u);
            EXPECT_EQ(record.end, 0u);
        }
    }
}

TEST(PatternPasses, PlaceholderMatchesStayAndPushNothing)
{
    // Both brackets are optional, so this matches "[X1]", "X2" and "[X3" alike.
    auto bracketed = platform::regex::Regex::compile("\\[?X[0-9]\\]?");
    ASSERT_TRUE(bracketed);
    std::vector<pipeline::PiiReplacement> records;
    // Only "[X1]", bracketed on both sides, reads as a placeholder. It stays and pushes no record.
    // "X2" and the half-bracketed "[X3" are replaced, giving two records.
    auto out = apply_regex_replacement("[X1] X2 [X3", *bracketed, "test", "[Y]", "Y", records);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "[X1] [Y] [Y]");
    EXPECT_EQ(describe(records), (std::vector<std::string> { "Y:X2", "Y:[X3" }));
}

// Checks that a string replaced in place keeps its own result, even as later strings are added
// after it.
TEST(PatternPasses, ReplacedTextsKeepTheirOwnContents)
{
    // Texts replaced one after another, long and short, with and without a match: each keeps its
    // result while the later ones are built, and one without a match keeps its own text.
    auto digits = platform::regex::Regex::compile("[0-9]+");
    ASSERT_TRUE(digits);
    struct Case {
        char const* in;
        char const* out;
    };
    Case const kCases[] = {
        { "a long text that holds 1234 and 5678 in its middle and more after it", "a long text that holds [N] and [N] in its middle and more after it" },
        { "7", "[N]" },
        { "no digits in this one, which is long enough to need the heap", "no digits in this one, which is long enough to need the heap" },
        { "x 99 y", "x [N] y" },
        { "and a longer one again, 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25",
            "and a longer one again, [N] [N] [N] [N] [N] [N] [N] [N] [N] [N] [N] [N] [N] [N] [N] [N] [N] [N] [N] [N] [N] [N] [N] [N] [N]" },
    };
    // Each case is replaced through texts.back() while the vector grows, so earlier strings may be
    // moved by reallocation. The final loop checks that each string still holds its own result.
    std::vector<std::string> texts;
    for (auto const& c : kCases) {
        std::vector<pipeline::PiiReplacement> records;
        texts.emplace_back(c.in);
        // The result is true only when something was replaced. The case with no digits yields
        // false and keeps its text, which is long enough to need the heap.
        auto changed = apply_regex_replacement_in_place(texts.back(), *digits, "test", "[N]", "N", records);
        ASSERT_TRUE(changed);
        EXPECT_EQ(*changed, std::string_view(c.in) != c.out);
    }
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(texts[i], kCases[i].out);
}

// Checks the fixed order of the pass table and which texts each pass applies to.
TEST(PatternPasses, PassTableOrder)
{
    std::vector<std::string> order;
    // The category strings serve as labels, so the check reads as the order in which passes run.
    for (auto const& row : kPassRows)
        order.push_back(std::string(row.pass.category));
    EXPECT_EQ(order, (std::vector<std::string> { "TITLE_NAME", "CONTACT_NAME", "ORG_COMPANY", "EMAIL", "NINO", "SSN",
                         "VAT", "CREDIT_CARD", "PO_REF", "PHONE_INTL", "PHONE", "IP_ADDRESS", "POSTCODE", "ADDRESS",
                         "GREETING_NAME", "SIGNOFF_NAME", "SORT_CODE", "BANK_ACCOUNT" }));
    // The first fourteen rows, TITLE_NAME through ADDRESS, apply to subject and body. The last
    // four (greeting, sign-off, sort code, bank account) apply to the body only.
    for (std::size_t i = 0; i < kPassRows.size(); ++i)
        EXPECT_EQ(kPassRows[i].pass.texts, i < 14 ? RuleTexts::SubjectAndBody : RuleTexts::BodyOnly) << i;
}

// Checks that a long run of spaces after "account" does not make the bank account search slow.
TEST(PatternPasses, LongSpaceRunAfterAccountStaysFast)
{
    // Without possessive runs this backtracks cubically in the length of the run.
    std::string text = "account" + std::string(20000, ' ') + "x";
    std::vector<pipeline::PiiReplacement> records;
    // With no digits after the spaces no match can form, so the text comes back unchanged. The
    // test only shows its point by finishing quickly.
    auto out = apply_regex_replacement(text, catalogue()[PatternId::UkBankAccount], "UK bank account regex",
        "[BANK_ACCOUNT]", "BANK_ACCOUNT", records);
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(*out, text);
}

// Checks that splitting at email addresses appends parts, and that joining them gives back the
// text.
TEST(PatternPasses, AddressSplitAppendsPartsThatJoinBack)
{
    // The parts follow those already in the list, which stay; joined, they give the text with
    // "[EMAIL]" for each address, and a text without one comes back whole.
    struct Case {
        // parts holds the pieces between addresses. joined is what those pieces give back with
        // "[EMAIL]" put between each pair.
        char const* name;
        char const* text;
        std::vector<std::string> parts;
        char const* joined;
    };
    Case const kCases[] = {
        { "no address, past the short-string size", "a text long enough to live on the heap", { "a text long enough to live on the heap" },
            "a text long enough to live on the heap" },
        { "empty", "", { "" }, "" },
        { "one address", "a x@y.org b", { "a ", " b" }, "a [EMAIL] b" },
        { "an address alone", "x@y.org", { "", "" }, "[EMAIL]" },
        { "two addresses", "Ann <a@b.cd>, z@w.de", { "Ann <", ">, ", "" }, "Ann <[EMAIL]>, [EMAIL]" },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        // The list starts with an entry of its own, to show that the split appends after existing
        // parts and leaves them in place.
        std::vector<std::string> parts = { "an earlier text" };
        std::vector<pipeline::PiiReplacement> records;
        // One record is pushed per address found.
        split_at_addresses(c.text, parts, &records);
        std::vector<std::string> expected = { "an earlier text" };
        expected.insert(expected.end(), c.parts.begin(), c.parts.end());
        EXPECT_EQ(parts, expected);
        // n addresses cut the text into n+1 parts. For example, "two addresses" gives three parts
        // and two records, and a text without an address gives one part and no record.
        EXPECT_EQ(records.size(), c.parts.size() - 1);
        // subspan(1) skips the earlier entry, so only this text's parts are joined back.
        EXPECT_EQ(join_with_addresses(std::span(parts).subspan(1)), c.joined);
    }
}
