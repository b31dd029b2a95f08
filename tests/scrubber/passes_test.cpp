#include <algorithm>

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

TEST(PatternCatalogue, EarliestStartNeverSkipsAMatch)
{
    char const* const kTexts[] = { "mail a.b@c.de now", "x y@z.io", "no address", "@@a@b.cd", "é.x@y.zz", "a@b", "x@y.zz a@b.cd",
        "[PERSON_0]@x.org then ann@x.org" };
    for (auto const* text : kTexts) {
        SCOPED_TRACE(text);
        auto found = catalogue()[PatternId::Email].find_all(text);
        ASSERT_TRUE(found);
        std::size_t earliest = earliest_match_start(PatternId::Email, text);
        if (earliest == std::string_view::npos) {
            EXPECT_TRUE(found->empty());
        } else if (!found->empty()) {
            EXPECT_GE((*found)[0].start, earliest);
        }
    }
    EXPECT_EQ(earliest_match_start(PatternId::Phone, "555-123-4567"), 0u);
}

TEST(PatternCatalogue, AddressFinderMatchesThePattern)
{
    // The e-mail pattern's leftmost, greedy matches, found without the engine.
    char const* const kTexts[] = { "mail a.b@c.de now", "x@y@b.com", "a@b.cd.x@y.zz", "a@b.c", "a@b.cd", "a@.cd", "a@-.cd",
        "a@b..cd", "a@b.cd5", "a@b.c.de.f", "@x.org", "a@", "é.x@y.zz", "[PERSON_0]@x.org", "Ann <ann+tag@mail.example.co.uk>",
        "q%r_s-t@host-1.EXAMPLE.ORG.", "a@b.cde@f.gh", "a@b.cd@", "two x@y.zz a@b.cd", "x@y.z1z.ab" };
    for (auto const* text : kTexts) {
        SCOPED_TRACE(text);
        auto whole = catalogue()[PatternId::Email].find_all(text);
        ASSERT_TRUE(whole);
        std::vector<platform::regex::Span> found;
        for (std::size_t from = 0;;) {
            auto next = find_address(text, from);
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

TEST(PatternCatalogue, DigitRegionsFollowReplacements)
{
    // After a pass replaces some matches, the digit index and the regions found with it are
    // moved along; they must be what a fresh index of the new text gives.
    char const* const kTexts[] = {
        "call 555-123-4567 or +44 20 7946 0958; NI AB 12 34 56 C, sort 12-34-56 and card 4111 1111 1111 1111 at 10.0.0.1",
        "VAT GB 123 4567 89 then 5551234567 5551234567, London SW1A 1AA; 12-34-56-78 ١٢-٣٤-٥٦ and 2024",
        "Account no: 12345678 sort code 12-34-56. 4111-1111-1111-1111 PO-123456 x 07911 123456 Zo\u00EB 12",
        "12 34 56 78 90 12 34 56\n555.123.4567\t(555) 123-4567 1.2.3.4.5 SW1A\u00A01AA 9",
    };
    PatternId const kDigitPatterns[] = { PatternId::UkNino, PatternId::CreditCard, PatternId::Phone, PatternId::IpAddress,
        PatternId::UkPostcode, PatternId::UkSortCode };
    for (auto const* raw : kTexts) {
        for (auto const& pass : kPasses) {
            SCOPED_TRACE(std::string(Catalogue::name(pass.pattern)) + " on " + raw);
            std::string text = raw;
            DigitIndex index(text);
            for (auto id : kDigitPatterns) // every pattern's regions found before the change
                (void)match_regions(id, text, &index);
            std::vector<pipeline::PiiReplacement> records;
            std::vector<platform::regex::Span> replaced;
            auto changed = apply_regex_replacement_in_place(text, catalogue()[pass.pattern], Catalogue::name(pass.pattern),
                pass.replacement, pass.category, records, platform::regex::Utf8::Check, nullptr, &replaced);
            ASSERT_TRUE(changed);
            if (!*changed)
                continue;
            index.replace_spans(replaced, pass.replacement.size());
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
        }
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
        "London SW1A 1AA, EC1A1BB, W1 2AB x, SW1A\n1AA and sw1a 1aa; M1 1AE",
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
        PatternId::UkPostcode, PatternId::Address, PatternId::Title, PatternId::ContactName, PatternId::GreetingName };
    for (auto id : kPatterns) {
        for (auto const* text : kTexts) {
            SCOPED_TRACE(std::string(Catalogue::name(id)) + " on " + text);
            auto whole = catalogue()[id].find_all(text);
            ASSERT_TRUE(whole);
            std::vector<platform::regex::Span> in_regions;
            auto regions = match_regions(id, text);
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
