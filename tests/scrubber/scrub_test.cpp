/*
 * Checks the scrub's output on hand-written e-mails. Each test builds RawEmails through email(),
 * scrubs them with the shared scrubber through scrub(), and compares the scrubbed fields and the
 * records as written by describe(). The cases pin the step order (names, then passes, then code
 * tokens, then the body's finish) and show how addresses are cut out whole and which record fields
 * are set. They also require that no state carries from one e-mail to the next or between threads,
 * fix how invalid UTF-8 is read, and check that a body with a folding letter costs no more than a
 * few times one without.
 */
#include <set>
#include <thread>

#include <time.h>

#include "scrubber/support.hpp"

using pipeline::RawEmail;
using pipeline::ScrubbedEmail;
using scrubber_test::describe;
using scrubber_test::scrubber;

namespace {

// A failed scrub is reported and replaced by an empty record, so the remaining checks of the case
// still run and fail on their values.
ScrubbedEmail scrub(RawEmail const& raw)
{
    auto scrubbed = scrubber().scrub(raw);
    EXPECT_TRUE(scrubbed) << scrubbed.error().display();
    return scrubbed ? *scrubbed : ScrubbedEmail {};
}

// Every e-mail gets the same id "raw-1" and the same date; To and Cc default to empty.
RawEmail email(std::string from, std::string subject, std::string body, std::vector<std::string> to = {},
    std::vector<std::string> cc = {})
{
    return RawEmail { "raw-1", std::move(from), std::move(to), std::move(cc), std::move(subject), "2024-06-03T10:00:00Z",
        std::move(body), "m@x" };
}

}

TEST(Scrub, StepOrderAndRecords)
{
    struct Case {
        char const* name;
        RawEmail raw;
        char const* from;
        char const* subject;
        char const* body;
        std::vector<std::string> records;
    };
    // Placeholder numbers follow the prepared list. In the accented case "Zoë Müller" (12 bytes)
    // is [PERSON_0], "Müller" (7) is [PERSON_1] and "Zoë" (4) is [PERSON_2]. In the no-break space
    // case the body's "Ann Lee" has an ordinary space, so it is replaced word by word. In "passes
    // see the name step's output" Jones is replaced first, and the greeting pass then finds only
    // "Dear Ms". A sign-off that a pass has turned into a placeholder is no longer cut by the
    // body's finish.
    Case const kCases[] = {
        { "no names, no numbered placeholders", email("", "Plan", "Numbers 555-123-4567."), "", "Plan", "Numbers [PHONE].",
            { "PHONE:555-123-4567" } },
        { "names numbered by length then byte order", email("John Smith <john.smith@example.com>", "For John", "Smith and john here"),
            "[PERSON_0] <[EMAIL]>", "For [PERSON_3]", "[PERSON_1] and [PERSON_3] here",
            { "PERSON_NAME:John", "PERSON_NAME:Smith", "PERSON_NAME:John" } },
        { "address replaced whole though its local part is a name", email("Jane Doe <jane@example.com>", "", "Hi"),
            "[PERSON_0] <[EMAIL]>", "", "Hi", {} },
        { "address without a kept name becomes [EMAIL]", email("info@example.com", "", ""), "[EMAIL]", "", "", {} },
        { "header name replaced in subject and body", email("Priya <p@x.io>", "notes for priya", "Ask PRIYA."),
            "[PERSON_0] <[EMAIL]>", "notes for [PERSON_0]", "Ask [PERSON_0].",
            { "PERSON_NAME:Priya", "PERSON_NAME:Priya" } },
        { "three occurrences, one record", email("Olga <o@x.io>", "", "Olga, Olga, Olga"), "[PERSON_0] <[EMAIL]>", "",
            "[PERSON_0], [PERSON_0], [PERSON_0]", { "PERSON_NAME:Olga" } },
        { "subject keeps its white space, body is trimmed", email("", "  Re: plan  ", "\n\n  the plan  \n\n"), "",
            "  Re: plan  ", "the plan", {} },
        { "CR LF bodies come out with LF", email("", "", "a\r\nb\rc\r\n"), "", "", "a\nb\rc", {} },
        { "kind regards cut", email("", "", "See you.\nKind regards,\nAnn"), "", "", "See you.", {} },
        { "Kind Regards turned into a placeholder is not cut", email("Ann Lee <al@x.io>", "", "See you.\nKind Regards\nAnn Lee"),
            "[PERSON_0] <[EMAIL]>", "", "See you.\n[PERSON]\n[PERSON_0]",
            { "PERSON_NAME:Ann Lee", "SIGNOFF_NAME:Kind Regards" } },
        { "empty body", email("", "", ""), "", "", "", {} },
        { "harvested from the body, replaced in the subject", email("", "Call Mary Jones", "Client name: Mary Jones"),
            "", "Call [PERSON_0]", "Client name: [PERSON_0]", { "PERSON_NAME:Mary Jones", "PERSON_NAME:Mary Jones" } },
        { "labelled phrase harvested whole", email("", "", "Contact: Anna Berg"), "", "", "[PERSON_0]",
            { "PERSON_NAME:Contact: Anna Berg" } },
        { "passes see the name step's output", email("Jones <j@x.io>", "", "Dear Ms. Jones"), "[PERSON_0] <[EMAIL]>", "",
            "[PERSON]. [PERSON_0]", { "PERSON_NAME:Jones", "GREETING_NAME:Dear Ms" } },
        { "subject records before body records within a pass",
            email("", "PO-ABC12345 and 555-123-4567", "555-765-4321 and PO-ZZZ99999"), "", "[PO_REF] and [PHONE]",
            "[PHONE] and [PO_REF]",
            { "PO_REF:PO-ABC12345", "PO_REF:PO-ZZZ99999", "PHONE:555-123-4567", "PHONE:555-765-4321" } },
        { "code tokens last, subject first", email("", "Ref AB123", "Key XK42ZZ9 and 12345678"), "", "Ref [REDACTED_ID]",
            "Key [REDACTED_ID] and [REDACTED_ID]",
            { "SENSITIVE_CODE:AB123", "SENSITIVE_CODE:XK42ZZ9", "SENSITIVE_CODE:12345678" } },
        { "greeting pass on the body only", email("", "Hi Team", "Hi Team\n\n1 plan"), "", "Hi Team", "[PERSON]\n\n1 plan",
            { "GREETING_NAME:Hi Team" } },
        { "accented names in mixed case", email("Zoë Müller <zm@x.io>", "ZOË", "zoë and MÜLLER"),
            "[PERSON_0] <[EMAIL]>", "[PERSON_2]", "[PERSON_2] and [PERSON_1]",
            { "PERSON_NAME:Zoë", "PERSON_NAME:Müller", "PERSON_NAME:Zoë" } },
        { "no-break space inside a display name", email("Ann\u00A0Lee <al@x.io>", "", "Ann Lee and Ann\u00A0Lee"),
            "[PERSON_0] <[EMAIL]>", "", "[PERSON_1] [PERSON_2] and [PERSON_0]",
            { "PERSON_NAME:Ann\u00A0Lee", "PERSON_NAME:Ann", "PERSON_NAME:Lee" } },
        { "a name with an underscore matches inside an earlier name's placeholder",
            email("Annabel person_0 <q@x.org>", "", "Annabel person_0 and person_0, Annabel"), "[[PERSON_1]] <[EMAIL]>", "",
            "[[PERSON_1]] and [PERSON_1], [PERSON_2]",
            { "PERSON_NAME:Annabel person_0", "PERSON_NAME:person_0", "PERSON_NAME:Annabel" } },
        { "KELVIN SIGN and LONG S match k and s, alone and beside such a name",
            email("Kim Sa_m <ks@x.org>", "\u212Aim", "\u212AIM, sa_m, \u017Fa_m, \u212A and Kim \u017Fa_m"), "[PERSON_0] <[EMAIL]>",
            "[PERSON_2]", "[PERSON_2], [PERSON_1], [PERSON_1], \u212A and [PERSON_0]",
            { "PERSON_NAME:Kim", "PERSON_NAME:Kim Sa_m", "PERSON_NAME:Sa_m", "PERSON_NAME:Kim" } },
    };
    // Each case checks From, subject, body and records; To and Cc are left to AddressesGoWhole.
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        auto out = scrub(c.raw);
        EXPECT_EQ(out.from_scrubbed, c.from);
        EXPECT_EQ(out.subject_scrubbed, c.subject);
        EXPECT_EQ(out.body_scrubbed, c.body);
        EXPECT_EQ(describe(out.pii_replacements), c.records);
    }
}

// Header addresses turn into "[EMAIL]" with no record, while each address in the subject or body
// gets an EMAIL record placed at the address pass. In "a name like the placeholder" the record
// shows "email" taken as a name, yet "[EMAIL]" survives because the name step sees only the
// stretches between addresses.
TEST(Scrub, AddressesGoWhole)
{
    struct Case {
        char const* name;
        RawEmail raw;
        char const* from;
        std::vector<std::string> to;
        std::vector<std::string> cc;
        char const* subject;
        char const* body;
        std::vector<std::string> records;
    };
    Case const kCases[] = {
        { "local part and domain in the From text", email("Jane Doe <jane@example.com>", "", ""), "[PERSON_0] <[EMAIL]>", {}, {}, "",
            "", {} },
        { "To and Cc entries", email("", "", "", { "Tom Reed <tom.reed@acme.example>", "tom@acme.example" }, { "Reed <r@x.io>" }),
            "", { "[PERSON_0] <[EMAIL]>", "[EMAIL]" }, { "[PERSON_1] <[EMAIL]>" }, "", "", {} },
        { "subject and body, names still numbered and recorded",
            email("John Smith <john.smith@example.com>", "For john.smith@example.com", "Ask John at john.smith@example.com."),
            "[PERSON_0] <[EMAIL]>", {}, {}, "For [EMAIL]", "Ask [PERSON_3] at [EMAIL].",
            { "PERSON_NAME:John", "EMAIL:john.smith@example.com", "EMAIL:john.smith@example.com" } },
        { "address without a harvested name", email("", "", "Write to orders@shop.example today"), "", {}, {}, "",
            "Write to [EMAIL] today", { "EMAIL:orders@shop.example" } },
        { "a name like the placeholder leaves it whole", email("email@corp.example", "", "Mail email@corp.example or email me"),
            "[EMAIL]", {}, {}, "", "Mail [EMAIL] or [PERSON_0] me", { "PERSON_NAME:email", "EMAIL:email@corp.example" } },
        { "e-mail records keep the pass order", email("", "Dr Who and a@b.io", "Call 555-123-4567 or c@d.io"), "", {}, {},
            "[PERSON] and [EMAIL]", "Call [PHONE] or [EMAIL]",
            { "TITLE_NAME:Dr Who", "EMAIL:a@b.io", "EMAIL:c@d.io", "PHONE:555-123-4567" } },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        auto out = scrub(c.raw);
        EXPECT_EQ(out.from_scrubbed, c.from);
        EXPECT_EQ(out.to_scrubbed, c.to);
        EXPECT_EQ(out.cc_scrubbed, c.cc);
        EXPECT_EQ(out.subject_scrubbed, c.subject);
        EXPECT_EQ(out.body_scrubbed, c.body);
        EXPECT_EQ(describe(out.pii_replacements), c.records);
    }
}

// An empty To entry stays empty and an empty date passes through. Two scrubs of one e-mail may
// differ only in id, and every record's start and end are 0.
TEST(Scrub, ResultRecord)
{
    auto raw = email("Ann <a@x.io>", "s", "b", { "Bob Ray <bob@x.io>", "", "info@x.io" }, {});
    raw.date = "";
    auto first = scrub(raw);
    auto second = scrub(raw);
    EXPECT_EQ(first.to_scrubbed, (std::vector<std::string> { "[PERSON_0] <[EMAIL]>", "", "[EMAIL]" }));
    EXPECT_TRUE(first.cc_scrubbed.empty());
    EXPECT_EQ(first.original_id, "raw-1");
    EXPECT_EQ(first.date, "");
    EXPECT_TRUE(first.included);
    ASSERT_EQ(first.id.size(), 36u);
    EXPECT_EQ(first.id[14], '4');
    EXPECT_NE(first.id, second.id);
    second.id = first.id;
    EXPECT_EQ(first, second); // nothing carries over between e-mails
    for (auto const& record : first.pii_replacements) {
        EXPECT_EQ(record.start, 0u);
        EXPECT_EQ(record.end, 0u);
    }
}

// Every ordered pair runs, including an e-mail after itself; ids are copied over because each
// scrub draws its own.
TEST(Scrub, ResultsDoNotDependOnTheEmailBefore)
{
    // The working lists a thread keeps between e-mails: more or fewer texts, parts and names
    // than the e-mail before must not show in the next one's result.
    RawEmail const kEmails[] = {
        email("Ann Lee <ann@x.io>", "For ann@x.io and b@y.io", "Hi Ann,\nmail c@z.io, d@z.io\n-- \nAL",
            { "Bob Ray <bob@x.io>", "Cy <c@z.io>, Di <d@z.io>" }, { "Ed Fox <e@f.io>" }),
        email("", "s", "plain body"),
        email("Tom Reed <tom@acme.example>", "Tom", "Dear Tom Reed, call 555-123-4567", { "x@y.io" }),
    };
    std::vector<ScrubbedEmail> alone;
    for (auto const& raw : kEmails)
        alone.push_back(scrub(raw));
    for (std::size_t before = 0; before < std::size(kEmails); ++before) {
        for (std::size_t i = 0; i < std::size(kEmails); ++i) {
            SCOPED_TRACE(testing::Message() << "e-mail " << i << " after " << before);
            scrub(kEmails[before]);
            auto out = scrub(kEmails[i]);
            out.id = alone[i].id;
            EXPECT_EQ(out, alone[i]);
        }
    }
}

// An invalid byte inside a header name still leaves a name that the name step replaces.
TEST(Scrub, InvalidUtf8IsReadAsReplacementCharacters)
{
    auto out = scrub(email("A\xFFnn <a@x.io>", "\xC3 s", "\xE2\x82 b"));
    EXPECT_EQ(out.from_scrubbed, "[PERSON_0] <[EMAIL]>");
    EXPECT_EQ(out.subject_scrubbed, "\uFFFD s");
    EXPECT_EQ(out.body_scrubbed, "\uFFFD\uFFFD b"); // each invalid byte
}

// Four threads scrub the same e-mail through one shared scrubber. Leaving the inner block joins
// every jthread, so the results are complete when compared.
TEST(Scrub, SharedScrubberFromSeveralThreads)
{
    auto raw = email("John Smith <john.smith@example.com>", "Call 555-123-4567", "Hi John,\nCard 4111 1111 1111 1111\n-- \nJS");
    auto expected = scrub(raw);
    std::vector<ScrubbedEmail> results(4);
    {
        std::vector<std::jthread> threads;
        for (auto& result : results)
            threads.emplace_back([&] { result = scrub(raw); });
    }
    for (auto& result : results) {
        result.id = expected.id;
        EXPECT_EQ(result, expected);
    }
}

TEST(Scrub, NamesStayLinearWithFoldingLetters)
{
    // One KELVIN SIGN anywhere must not make the name step search the body once per name: a body
    // of 200 KB with hundreds of greeting names, with and without the sign, scrubbed in turn.
    std::string body;
    // Each name is "Q" followed by the base-26 digits of i + 1000, lowest first, so all differ.
    // For i = 0, 1000 = 12 + 12·26 + 1·676, giving "Qmmb". Five filler lines follow each greeting
    // until the body reaches 200 000 bytes.
    for (std::size_t i = 0; body.size() < 200'000; ++i) {
        std::string name = "Q";
        for (std::size_t k = i + 1000; k > 0; k /= 26)
            name += static_cast<char>('a' + k % 26);
        body += "Dear " + name + ",\n";
        for (int line = 0; line < 5; ++line)
            body += "the plan for the quarter stays as it was agreed in the meeting last week, so please go ahead.\n";
    }
    RawEmail const plain = email("Ann Lee <al@x.io>", "Plan", body);
    RawEmail const with_sign = email("Ann Lee <al@x.io>", "Plan", body + "It was 300 \u212A.\n");
    // Thread CPU time is used, so time spent waiting or in other threads does not count.
    auto cpu_seconds = [] {
        timespec now {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    };
    double best_plain = 1e9, best_sign = 1e9;
    std::size_t names_plain = 0, names_sign = 0;
    // The best of three rounds is kept for each body, so one slow run does not decide.
    for (int round = 0; round < 3; ++round) {
        double start = cpu_seconds();
        names_plain = scrub(plain).pii_replacements.size();
        double middle = cpu_seconds();
        names_sign = scrub(with_sign).pii_replacements.size();
        best_plain = std::min(best_plain, middle - start);
        best_sign = std::min(best_sign, cpu_seconds() - middle);
    }
    // More than 300 records shows the names were found. Equal counts show the appended line adds
    // no record, and the sign may cost at most three times the plain time.
    EXPECT_GT(names_plain, 300u);
    EXPECT_EQ(names_sign, names_plain);
    EXPECT_LT(best_sign, 3 * best_plain) << best_sign << " s with the sign, " << best_plain << " s without";
}
