#include <algorithm>
#include <random>

#include <fmt/format.h>

#include "pipeline/scrubber/line_starts.hpp"
#include "pipeline/scrubber/names.hpp"
#include "pipeline/scrubber/passes.hpp"
#include "scrubber/support.hpp"

using namespace pipeline::scrubber;
using scrubber_test::catalogue;
using scrubber_test::describe;

namespace {

Pass const& pass_of(PatternId id)
{
    return *std::find_if(kPasses.begin(), kPasses.end(), [&](Pass const& pass) { return pass.pattern == id; });
}

}

TEST(PatternCatalogue, CompilesEveryPatternInOrder)
{
    ASSERT_EQ(kPatterns.size(), 20u);
    for (std::size_t i = 0; i < kPatterns.size(); ++i)
        EXPECT_EQ(static_cast<std::size_t>(kPatterns[i].id), i);
    EXPECT_EQ(kPatterns[0].name, "email regex");
    EXPECT_EQ(kPatterns[19].name, "UK bank account regex");
    EXPECT_EQ(catalogue()[PatternId::LabelledName].group_count(), 1u);
    EXPECT_EQ(catalogue()[PatternId::ContactName].group_count(), 0u);
}

TEST(PatternPasses, EachPassOnItsOwn)
{
    struct Case {
        char const* name;
        PatternId pattern;
        char const* in;
        char const* out;
        std::vector<std::string> records;
    };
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
        auto out = apply_regex_replacement(c.in, catalogue()[c.pattern], Catalogue::name(c.pattern), pass.replacement,
            pass.category, records);
        ASSERT_TRUE(out) << out.error().display();
        EXPECT_EQ(*out, c.out);
        EXPECT_EQ(describe(records), c.records);
        for (auto const& record : records) {
            EXPECT_EQ(record.replacement, pass.replacement);
            EXPECT_EQ(record.start, 0u);
            EXPECT_EQ(record.end, 0u);
        }
    }
}

TEST(PatternPasses, PlaceholderMatchesStayAndPushNothing)
{
    auto bracketed = platform::regex::Regex::compile("\\[?X[0-9]\\]?");
    ASSERT_TRUE(bracketed);
    std::vector<pipeline::PiiReplacement> records;
    auto out = apply_regex_replacement("[X1] X2 [X3", *bracketed, "test", "[Y]", "Y", records);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "[X1] [Y] [Y]");
    EXPECT_EQ(describe(records), (std::vector<std::string> { "Y:X2", "Y:[X3" }));
}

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
    std::vector<std::string> texts;
    for (auto const& c : kCases) {
        std::vector<pipeline::PiiReplacement> records;
        texts.emplace_back(c.in);
        auto changed = apply_regex_replacement_in_place(texts.back(), *digits, "test", "[N]", "N", records);
        ASSERT_TRUE(changed);
        EXPECT_EQ(*changed, std::string_view(c.in) != c.out);
    }
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(texts[i], kCases[i].out);
}

TEST(PatternPasses, PassTableOrder)
{
    std::vector<std::string> order;
    for (auto const& pass : kPasses)
        order.push_back(std::string(pass.category));
    EXPECT_EQ(order, (std::vector<std::string> { "TITLE_NAME", "CONTACT_NAME", "ORG_COMPANY", "EMAIL", "NINO", "SSN",
                         "VAT", "CREDIT_CARD", "PO_REF", "PHONE_INTL", "PHONE", "IP_ADDRESS", "POSTCODE", "ADDRESS",
                         "GREETING_NAME", "SIGNOFF_NAME", "SORT_CODE", "BANK_ACCOUNT" }));
    for (std::size_t i = 0; i < kPasses.size(); ++i)
        EXPECT_EQ(kPasses[i].texts, i < 14 ? PassTexts::SubjectAndBody : PassTexts::BodyOnly) << i;
}

TEST(PatternPasses, LongSpaceRunAfterAccountStaysFast)
{
    // Without possessive runs this backtracks cubically in the length of the run.
    std::string text = "account" + std::string(20000, ' ') + "x";
    std::vector<pipeline::PiiReplacement> records;
    auto out = apply_regex_replacement(text, catalogue()[PatternId::UkBankAccount], "UK bank account regex",
        "[BANK_ACCOUNT]", "BANK_ACCOUNT", records);
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(*out, text);
}

TEST(PatternCatalogue, RequiredWordsNeverHideAMatch)
{
    // A search is skipped when none of the pattern's words occur; every match must hold one.
    char const* const kTexts[] = {
        "Dear Ms. Jones", "Prof Xavier and Miss Marple", "DR. Who", "Acme Widgets Ltd", "blue river llp and Red plc",
        "Contact: Anna Berg", "CONTACT : Anna Berg", "poc: Ann Lee", "Client name: John Smith", "ACCOUNT   HOLDER: Ann Lee",
        "Cardholder:Ann Lee", "Agenda for Mary Jones", "catchup with Bob Ray", "CHECK-IN WITH Ann Lee",
        "sync\u00A0with Zoe Lee", "\u017Fupervisor: Ann Lee", "Employee: Ann Lee", "call with \u212Aim Lee",
        "VAT GB 123 4567 89", "GB123456789", "ref PO-AB12CD34", "+44 20 7946 0958", "0044 20 7946 0958",
    };
    for (auto const& spec : kPatterns) {
        if (required_words(spec.id).words.empty())
            continue;
        for (auto const* text : kTexts) {
            SCOPED_TRACE(std::string(spec.name) + " on " + text);
            auto found = catalogue()[spec.id].find_all(text);
            ASSERT_TRUE(found);
            if (!found->empty()) {
                EXPECT_TRUE(may_match(spec.id, text));
            }
        }
    }
    EXPECT_FALSE(may_match(PatternId::CompanyName, "no company here"));
    EXPECT_FALSE(may_match(PatternId::ContactName, "nothing labelled"));
    EXPECT_FALSE(may_match(PatternId::UkVat, "no number"));
}

TEST(PatternCatalogue, WordFinderAgreesAtEveryWidthAndStart)
{
    // Block scans of sixteen and thirty-two starts, and the padded last block, against a
    // byte-by-byte search, from every start; words near the end test the padding.
    std::string const long_text = std::string(70, 'x') + "Mr" + std::string(29, ' ') + "ltd Ltd" + std::string(33, '.') + "plc";
    char const* const kTexts[] = { "", "M", "Mr", "xMs", "Dear Ms. Jones, Prof X; Miss", "with FOR With fOr wit fo",
        "\u212Aelvin and \u017Fign Mr\u00E9", "Acme Widgets Ltd\nBlue LLP, red plc. PLC Limited", "GB PO- 00 +44 0 0" };
    struct Words {
        std::vector<std::string_view> words;
        bool ignore_case;
    };
    Words const kWords[] = { { { "Dr", "Mr", "Ms", "Prof", "Miss" }, false }, { { "Ltd", "Limited", "PLC", "LLP", "plc" }, false },
        { { "with", "for" }, true }, { { "GB", "PO-", "00" }, false }, { { "x" }, false },
        // More different first bytes than a block scan takes: byte by byte.
        { { "a1", "b1", "c1", "d1", "e1", "f1", "g1", "h1", "i1", "j1", "k1", "l1", "m1" }, false } };
    auto expected = [](std::string_view text, Words const& w, std::size_t from) {
        for (std::size_t at = from; at < text.size(); ++at)
            for (auto word : w.words) {
                if (text.size() - at < word.size())
                    continue;
                bool same = true;
                for (std::size_t i = 0; i < word.size(); ++i) {
                    char c = text[at + i];
                    if (w.ignore_case && c >= 'A' && c <= 'Z')
                        c = static_cast<char>(c + 32);
                    same = same && c == word[i];
                }
                if (same)
                    return at;
            }
        return std::string_view::npos;
    };
    std::vector<std::string> texts(std::begin(kTexts), std::end(kTexts));
    texts.push_back(long_text);
    texts.push_back(long_text + "a1 m1");
    std::vector<platform::simd::Width> widths { platform::simd::Width::Sse2 };
    if (platform::simd::best() == platform::simd::Width::Avx2)
        widths.push_back(platform::simd::Width::Avx2);
    for (auto const& w : kWords) {
        WordFinder const finder(w.words, w.ignore_case);
        for (auto const& text : texts)
            for (std::size_t from = 0; from <= text.size() + 1; ++from)
                for (auto width : widths) {
                    SCOPED_TRACE(fmt::format("{} from {} in {:?}", w.words[0], from, text));
                    EXPECT_EQ(finder.find(text, from, width), expected(text, w, from));
                }
    }
}

TEST(PatternCatalogue, LineStartsAgreeAtEveryWidthAndStart)
{
    // Blocks of sixteen and thirty-two "\n"s, with the byte after each read one further, against
    // a byte-by-byte walk from every start: line starts at both ends of a block, at the text's
    // start and end, a "\n" as the last byte, and bytes that pass only after folding or not at all.
    std::string long_text;
    for (int i = 0; i < 90; ++i)
        long_text += i % 7 == 0 ? "\nD" : i % 5 == 0 ? "\nh" : i % 3 == 0 ? "\nZx" : i % 2 == 0 ? "ab\n\n" : "\n\xC4";
    char const* const kTexts[] = { "", "\n", "D", "x\n", "\nD", "Dear\nHi\nhello\nAnn\n", "\n\nd\n@\n[\n`\n{\n\xC4\nA",
        "0123456789abcdef\nD0123456789abcdef0123456789abcde\nh" };
    std::vector<std::string> texts(std::begin(kTexts), std::end(kTexts));
    texts.push_back(long_text);
    texts.push_back(long_text + "\n");
    LineLead const kLeads[] = { { 0x20, { 'd', 'h' }, { 0, 0 } }, { 0, { 'A', 'A' }, { 'Z' - 'A', 'Z' - 'A' } } };
    std::vector<platform::simd::Width> widths { platform::simd::Width::Sse2 };
    if (platform::simd::best() == platform::simd::Width::Avx2)
        widths.push_back(platform::simd::Width::Avx2);
    for (auto const& lead : kLeads)
        for (auto const& owned : texts) {
            // Exactly its bytes, without the string's terminator: a read past the end is caught.
            std::vector<char> const bytes(owned.begin(), owned.end());
            std::string_view const text(bytes.data(), bytes.size());
            for (std::size_t from = 0; from <= text.size() + 1; ++from) {
                std::size_t expected = std::string_view::npos;
                for (std::size_t at = from; at < text.size() && expected == std::string_view::npos; ++at)
                    if ((at == 0 || text[at - 1] == '\n') && lead.takes(text[at]))
                        expected = at;
                for (auto width : widths) {
                    SCOPED_TRACE(fmt::format("fold {} from {} in {:?}", lead.fold, from, text));
                    EXPECT_EQ(next_line_start(text, from, lead, width), expected);
                }
            }
        }
}

TEST(PatternCatalogue, WordCensusNeverHidesAMatch)
{
    // What the census finds missing is never searched for again, so no placeholder may bring a
    // counted pattern's word in.
    for (auto const& pass : kPasses) {
        SCOPED_TRACE(std::string(pass.replacement));
        WordCensus const census(std::string("x") + std::string(pass.replacement) + "x");
        for (auto id : { PatternId::UkVat, PatternId::PoRef, PatternId::InternationalPhone })
            EXPECT_FALSE(census.may_hold(id)) << Catalogue::name(id);
    }
    struct Case {
        char const* text;
        PatternId pattern;
        bool holds;
    };
    Case const kCases[] = {
        { "VAT GB 123", PatternId::UkVat, true }, { "gb", PatternId::UkVat, false }, { "ref PO-AB12CD34", PatternId::PoRef, true },
        { "PO AB12", PatternId::PoRef, false }, { "+44 20", PatternId::InternationalPhone, true },
        { "0044 20", PatternId::InternationalPhone, true }, { "0 0 44", PatternId::InternationalPhone, false },
        { "anything", PatternId::Phone, true }, { "Acme Ltd", PatternId::CompanyName, true },
    };
    for (auto const& c : kCases)
        EXPECT_EQ(WordCensus(c.text).may_hold(c.pattern), c.holds) << c.text;
}

namespace {

// A finder that gives a pattern's matches without the engine, one after another, against the
// pattern's own find-all.
void expect_finder_matches_pattern(PatternId id,
    std::optional<platform::regex::Span> (*find)(std::string_view, std::size_t), std::string_view text)
{
    SCOPED_TRACE(fmt::format("{} on {:?}", Catalogue::name(id), text));
    auto whole = catalogue()[id].find_all(text);
    ASSERT_TRUE(whole);
    std::vector<platform::regex::Span> found;
    for (std::size_t from = 0;;) {
        auto next = find(text, from);
        if (!next)
            break;
        found.push_back(*next);
        from = next->end;
    }
    ASSERT_EQ(found.size(), whole->size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].start, (*whole)[i].start);
        EXPECT_EQ(found[i].end, (*whole)[i].end);
    }
}

}

TEST(PatternCatalogue, AddressFinderMatchesThePattern)
{
    // The e-mail pattern's leftmost, greedy matches, found without the engine.
    char const* const kTexts[] = { "mail a.b@c.de now", "x@y@b.com", "a@b.cd.x@y.zz", "a@b.c", "a@b.cd", "a@.cd", "a@-.cd",
        "a@b..cd", "a@b.cd5", "a@b.c.de.f", "@x.org", "a@", "é.x@y.zz", "[PERSON_0]@x.org", "Ann <ann+tag@mail.example.co.uk>",
        "q%r_s-t@host-1.EXAMPLE.ORG.", "a@b.cde@f.gh", "a@b.cd@", "two x@y.zz a@b.cd", "x@y.z1z.ab" };
    for (auto const* text : kTexts)
        expect_finder_matches_pattern(PatternId::Email, find_address, text);
}

TEST(PatternPasses, AddressSplitAppendsPartsThatJoinBack)
{
    // The parts follow those already in the list, which stay; joined, they give the text with
    // "[EMAIL]" for each address, and a text without one comes back whole.
    struct Case {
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
        std::vector<std::string> parts = { "an earlier text" };
        std::vector<pipeline::PiiReplacement> records;
        split_at_addresses(c.text, parts, &records);
        std::vector<std::string> expected = { "an earlier text" };
        expected.insert(expected.end(), c.parts.begin(), c.parts.end());
        EXPECT_EQ(parts, expected);
        EXPECT_EQ(records.size(), c.parts.size() - 1);
        EXPECT_EQ(join_with_addresses(std::span(parts).subspan(1)), c.joined);
    }
}

TEST(PatternCatalogue, SignoffFinderMatchesThePattern)
{
    // The sign-off pattern's matches, found without the engine: fixed cases, then random texts
    // from the characters its words, spaces and line ends are made of.
    std::vector<std::string> texts = { "", "Ann Lee", "Ann", "Kind regards,\nAnn Lee\nSenior Consultant\n", "Ann Lee  \n  \nx",
        "Ann Lee\nBob ray", "Ann Lee Bob, x", "Thanks\nAnn Lee", "x\nAnn  Lee  \n\nBob Ray\t\nann lee\nAnn Lee, x\nZo\u00EB Lee",
        "Best\nAnn\u00A0Lee\r\nBob Ray\u2028Cy Dee\nAnn Lee\nBob\n\nAnn Lee\n", "A Lee\nAnn LEE\nAnn Lee\n\n", "Ann Lee\u0085\nBo Ra",
        " Ann Lee\nAnn Lee Bo\n Bo Ra", "Ann Lee Bo Ra Cy Di Ed Fa\n\n\nGus Ho" };
    char const* const kPieces[] = { "A", "B", "a", "b", "c", " ", "  ", "\n", "\n", "\t", "\r", "\u00A0", "\u2028", "\u00E9", ",", "x" };
    std::mt19937 random(11);
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        for (std::size_t n = random() % 24; n > 0; --n)
            text += kPieces[random() % std::size(kPieces)];
        texts.push_back(text);
    }
    // Longer ones, whose lines start across the vector blocks.
    for (int i = 0; i < 300; ++i) {
        std::string text;
        for (std::size_t n = random() % 120; n > 0; --n)
            text += kPieces[random() % std::size(kPieces)];
        texts.push_back(text);
    }
    for (auto const& text : texts)
        expect_finder_matches_pattern(PatternId::SignoffName, find_signoff_name, text);
    // The pass replaces and records what the pattern's pass would.
    std::string text = "Thanks\nAnn Lee\n-- \nBob Ray";
    std::vector<pipeline::PiiReplacement> records;
    EXPECT_TRUE(apply_signoff_replacement_in_place(text, "[PERSON]", "SIGNOFF_NAME", records));
    EXPECT_EQ(text, "[PERSON]\n-- \n[PERSON]");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].original, "Thanks\nAnn Lee");
    EXPECT_EQ(records[1].original, "Bob Ray");
}

TEST(PatternCatalogue, DigitRegionsFollowReplacements)
{
    // After a pass replaces some matches, the digit index and the regions found with it are
    // moved along; they must be what a fresh index of the new text gives.
    char const* const kTexts[] = {
        "call 555-123-4567 or +44 20 7946 0958; NI AB 12 34 56 C, sort 12-34-56 and card 4111 1111 1111 1111 at 10.0.0.1",
        "VAT GB 123 4567 89 then 5551234567 5551234567, London SW1A 1AA; 12-34-56-78 ١٢-٣٤-٥٦ and 2024",
        "Account no: 12345678 sort code 12-34-56. 4111-1111-1111-1111 PO-123456 x 07911 123456 Zo\u00EB 12",
        "12 34 56 78 90 12 34 56\n555.123.4567\t(555) 123-4567 1.2.3.4.5 SW1A\u00A01AA 9",
        "SSN 123-45-6789 and 987-65-4321, NI AB 12 34 56 C 123-45-6789",
        // Two passes in a row replace near card regions (digits no phone takes), the later one
        // nearer the start: the stretches to find again come out of order.
        "12 12 12 12 12 12 12 555.123.4567; 12 12 12 12 12 12 12 +44 20 7946 0958",
        // An international number taken out of the middle of a digit run splits it in two.
        "99001234567890123456789012345678",
    };
    // And texts thick with numbers, which passes replace near one another.
    std::vector<std::string> texts(std::begin(kTexts), std::end(kTexts));
    char const* const kPieces[] = { "12", "3", "4567", " ", " ", "-", ".", "(", ")", "+44 ", "AB 12 34 56 C", "123-45-6789",
        "4111 1111 1111 1111", "555-123-4567", "10.0.0.1", "SW1A 1AA", "12-34-56", "GB 123 4567 89", "x", "Ann", "\u0663",
        "\n", "\u00A0", "Account no: 12345678" };
    std::mt19937 random(5);
    for (int i = 0; i < 150; ++i) {
        std::string text;
        for (std::size_t n = 1 + random() % 14; n > 0; --n)
            text += kPieces[random() % std::size(kPieces)];
        texts.push_back(text);
    }
    PatternId const kDigitPatterns[] = { PatternId::UkNino, PatternId::Ssn, PatternId::CreditCard, PatternId::Phone,
        PatternId::IpAddress, PatternId::UkPostcode, PatternId::UkSortCode };
    auto same_as_fresh = [&](std::string const& text, DigitIndex const& index) {
        DigitIndex const fresh(text);
            ASSERT_EQ(index.runs().size(), fresh.runs().size());
            for (std::size_t i = 0; i < fresh.runs().size(); ++i) {
                EXPECT_EQ(index.runs()[i].start, fresh.runs()[i].start);
                EXPECT_EQ(index.runs()[i].end, fresh.runs()[i].end);
            }
            EXPECT_EQ(index.count(), fresh.count());
            EXPECT_EQ(index.ascii_count(), fresh.ascii_count());
            for (auto id : kDigitPatterns) {
                auto moved = match_regions(id, text, &index);
                auto found = match_regions(id, text, &fresh);
                ASSERT_EQ(moved.size(), found.size()) << Catalogue::name(id);
                for (std::size_t i = 0; i < found.size(); ++i) {
                    EXPECT_EQ(moved[i].start, found[i].start) << Catalogue::name(id);
                    EXPECT_EQ(moved[i].end, found[i].end) << Catalogue::name(id);
                }
            }
    };
    auto apply = [](Pass const& pass, std::string& text, DigitIndex& index) {
        std::vector<pipeline::PiiReplacement> records;
        std::vector<platform::regex::Span> replaced;
        auto changed = apply_regex_replacement_in_place(text, catalogue()[pass.pattern], Catalogue::name(pass.pattern),
            pass.replacement, pass.category, records, platform::regex::Utf8::Check, nullptr, &replaced);
        EXPECT_TRUE(changed);
        if (changed && *changed)
            index.replace_spans(replaced, pass.replacement.size());
    };
    for (auto const& raw : texts) {
        // Each pass on its own, every pattern's regions found before it.
        for (auto const& pass : kPasses) {
            SCOPED_TRACE(std::string(Catalogue::name(pass.pattern)) + " on " + raw);
            std::string text = raw;
            DigitIndex index(text);
            for (auto id : kDigitPatterns)
                (void)match_regions(id, text, &index);
            apply(pass, text, index);
            same_as_fresh(text, index);
        }
        // The passes in a row, the regions asked for after every third: what changed is found
        // again after several replacements.
        SCOPED_TRACE(std::string("all passes on ") + raw);
        std::string text = raw;
        DigitIndex index(text);
        for (auto id : kDigitPatterns)
            (void)match_regions(id, text, &index);
        for (std::size_t i = 0; i < kPasses.size(); ++i) {
            apply(kPasses[i], text, index);
            if (i % 3 == 2)
                same_as_fresh(text, index);
        }
        same_as_fresh(text, index);
    }
}

TEST(PatternCatalogue, RegionsHoldEveryMatch)
{
    // Searching only the regions must find exactly what a search of the whole text finds.
    char const* const kTexts[] = {
        "NI AB 12 34 56 C, ab123456d and XY ١٢ ٣٤ ٥٦ A; \u212Ab 12 34 56 c.", "sort 12-34-56, 112-34-56, 12-34-56\u0301 and ١٢-٣٤-٥٦",
        "Acme Widgets Ltd, the Blue & Green River LLP. Big\u00A0Co plc and Xyz Ltdx Ltd", "mail a.b@c.de, x@y.zz@q.io and é.x@y.zz",
        "Client name: Ann Lee\nCandidate:\tZoë Müller; Account holder : Bob Ray.", "meeting with Tom Reed about it; agenda for Łukasz Nowak",
        "catch-up with Ann Lee, check-in with Bob Ray. sync with nobody", "call\u00A0with Ann Lee and for Sam Reed", "", "no triggers at all",
        "12-34-56", "@", ":", "with",
        "AB123456C AB 12 34 56 CD xAB 12 34 56 C AB 12 34 56 7 C \u017F\u212A 12 34 56 a AB 12\n34 56 B;AB 12 34 56 C",
        "AB 12 34 56 CAB 12 34 56 D 1234567 AB\u00A012\u200334\u00A056 A",
        "call +1 (555) 123-4567, 555.123.4567 x5551234567 or 1-800-555-0199\n555 123\u00A04567; 12345678901234",
        "hosts 10.0.0.1, 256.1.1.1, 1.2.3.4.5 and 010.10.10.10x; 192.168.1.254",
        "card 4111 1111 1111 1111, 5500-0000-0000-0004 and 41111111111111112; 378282246310005",
        // Numbers standing alone, with just enough digits for a phone or a card, and one fewer.
        "5551234567,4111111111111;555123456;411111111111x5551234567", "4111111111111",
        "AB123456C,123456;12345;AB 123456 C",
        "London SW1A 1AA, EC1A1BB, W1 2AB x, SW1A\n1AA and sw1a 1aa; M1 1AE",
        "on 2 June at 10 AM, B1 1AA. Room A1 1AB\tC 12 3DE; W1 2AB",
        "SSN 123-45-6789, 123-45-67890, 0123-45-6789, 123-45-6789x, \u0661\u0662\u0663-45-6789 and 12-345-6789; 123-45-6789-1 123-45-6789",
        "Client name:Ann Lee, note: ann lee, Candidate:  \tZoë Müller, Attendee: \u00C9mile Zola::",
        "meeting with\tTom Reed, meeting with tom, call with  Ann Lee, Forbes meeting with Forbes Lee",
        "at 12 Baker Street, 221B Baker St. and 123456 Main Road; 7\u00A0Elm\nGrove Park, 12  Kings Avenue\u0301x 5 Mill Lane",
        "x12 Mill Lane, \u0663 Mill Lane, 12 mill Lane, 99 Station Road. 1 A Way",
        "Dear Ms. Jones and Mr  Smith, DrWho, Dr.\nNo, Mrs Ann, Prof Xavier, Miss\tMarple; aMr Lee, Mr \u00C9mile",
        "Contact: Anna Berg, POC : Zo\u00EB M\u00FCller\u0301 Lee, contact:ann lee, CONTACT:\u00A0Ann Lee; Contacts: Bob Ray",
        "Recontact: Ann Lee; Contact\u3000\t: Bob Ray, poc:Ann, x: Ann Lee contact : Zo\u00EB Lee",
        // Greetings begin a line, and only "\n" ends one; agenda keywords in any case, near the end too.
        "Hi Ann,\nDear Bob Ray\nhello\tZo\u00EB M\u00FCller\r\nHEY \u00C9mile\n\nhi\u00A0\u3000Ann Lee\u0301x",
        "x Hi Ann\n Hi Bob\nHithere Ann\nHi ann\nDear\nAnn Lee\nHi Ann\rHi Bob\nHello", "\nHey Ann", "Dear",
        // Greeting lines on both sides of the vector blocks' ends.
        "0123456789abcde\nHi Ann\n0123456789\nDear Bob\nx\n0123456789abcdefghijklmnopqrstu\nHey Cy\nhi Di",
        "a sentence that runs on for a while, then a meeting WITH Ann Lee", "sync wiTh Ann Lee and agenda FOR\tBob Ray",
        "then call with Ann Lee", "withfor Ann Lee agenda for", "agenda for Ann Le",
        // The word before "with" or "for" decides, in any case: LONG S and KELVIN SIGN stand for "s" and "k".
        "\u017Fync with Ann Lee, chec\u212A-in with Bob Ray, CatchUp\tWith Zo\u00EB Lee; a meeting for Ann Lee",
        "check\rin with Ann Lee, recall with Bob Ray, meetingwith Ann Lee, Agenda\u00A0FOR Ann Lee, interview  with \u00C9mile",
        // A labelled name's ":" follows a keyword, in any case and with LONG S for "s".
        "In\u017Fured: Ann Lee, SUPERVI\u017FOR\t: Bob Ray; Username: Ann Lee, Note: Ann Lee, Policyholder\u3000: Zo\u00EB Lee",
        "Accountholder :Ann Lee, ACCOUNT\tHOLDER: Bob Ray, client NAME: Ann Lee. Client:Bob Ray", "name: Ann Lee",
    };
    PatternId const kPatterns[] = { PatternId::UkNino, PatternId::UkSortCode, PatternId::CompanyName, PatternId::Email,
        PatternId::LabelledName, PatternId::AgendaName, PatternId::Phone, PatternId::IpAddress, PatternId::CreditCard,
        PatternId::UkPostcode, PatternId::Address, PatternId::Title, PatternId::ContactName, PatternId::GreetingName,
        PatternId::Ssn };
    // A pass takes the regions without a copy, in storage that held another pattern's: the same.
    std::vector<Region> storage { Region { 1, 2 } };
    for (auto id : kPatterns) {
        for (auto const* text : kTexts) {
            SCOPED_TRACE(std::string(Catalogue::name(id)) + " on " + text);
            auto whole = catalogue()[id].find_all(text);
            ASSERT_TRUE(whole);
            std::vector<platform::regex::Span> in_regions;
            auto regions = match_regions(id, text);
            DigitIndex const digits(text);
            auto const& taken = match_regions(id, text, &digits, storage);
            ASSERT_EQ(taken.size(), regions.size());
            for (std::size_t i = 0; i < regions.size(); ++i) {
                EXPECT_EQ(taken[i].start, regions[i].start);
                EXPECT_EQ(taken[i].end, regions[i].end);
            }
            for (auto const& region : regions) {
                auto found = catalogue()[id].for_each_match(std::string_view(text).substr(0, region.end),
                    [&](platform::regex::Match const& match) { in_regions.push_back(match.whole()); },
                    platform::regex::Utf8::Check, region.start);
                ASSERT_TRUE(found);
            }
            ASSERT_EQ(in_regions.size(), whole->size());
            for (std::size_t i = 0; i < whole->size(); ++i) {
                EXPECT_EQ(in_regions[i].start, (*whole)[i].start);
                EXPECT_EQ(in_regions[i].end, (*whole)[i].end);
            }
        }
    }
}
