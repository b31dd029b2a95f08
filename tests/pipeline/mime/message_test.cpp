/*
 * Tests how raw message bytes become RawEmail records through raw_email_from_bytes,
 * MimeMessage::parse and a reusable MimeParser. Fixture files are loaded by fixture and checked
 * field by field against an Expected record through expect_record, once per AddressForm where the
 * two forms differ. Table-driven cases then pin down date normalization, Message-ID cleanup, the
 * first of repeated headers, deep multipart nesting and many faults of mail as it arrives. Every
 * call gives a record a fresh id, so two records are compared only after one id is copied over the
 * other.
 */
#include <cstdint>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "pipeline/mime/message.hpp"
#include "platform/text.hpp"

using pipeline::AddressForm;
using pipeline::RawEmail;

namespace {

// Reads a file below the fixtures mail directory, with a path built from the VESTRIEL_SOURCE_DIR
// string joined with the name. Binary mode keeps CR bytes, which the mixed line ends fixture
// needs. A file that fails to open records a failure, but the function goes on and returns an
// empty text.
std::string fixture(std::string_view name)
{
    std::ifstream in(std::string(VESTRIEL_SOURCE_DIR "/tests/fixtures/mail/") + std::string(name), std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Every field the mapping fills except id, which differs from call to call; list fields are
// compared as whole vectors, so order and count both matter.
struct Expected {
    char const* from;
    std::vector<std::string> to;
    std::vector<std::string> cc;
    char const* subject;
    // Either an ISO 8601 time with its own offset or empty for a missing or unreadable Date
    // header.
    char const* date;
    char const* body;
    char const* message_id;
};

// ASSERT_TRUE returns only from this helper, so a message that fails to map ends that case while
// the caller's loop goes on to the next one.
void expect_record(std::optional<RawEmail> const& email, Expected const& expected)
{
    ASSERT_TRUE(email.has_value());
    EXPECT_EQ(email->from, expected.from);
    EXPECT_EQ(email->to, expected.to);
    EXPECT_EQ(email->cc, expected.cc);
    EXPECT_EQ(email->subject, expected.subject);
    EXPECT_EQ(email->date, expected.date);
    EXPECT_EQ(email->body, expected.body);
    EXPECT_EQ(email->message_id, expected.message_id);
}

}

TEST(MimeMapping, Fixtures)
{
    struct Case {
        char const* file;
        AddressForm form;
        Expected expected;
    };
    using enum AddressForm;
    // Not constexpr, since Expected holds vectors.
    Case const kCases[] = {
        { "addresses.eml", Display,
            { "Ann Example <ann@example.org>",
                { "one@example.org", "two@example.org", "three@example.org", "Four, Esq. <four@example.org>" },
                { "Only Name", "Quoted Name", "cc@example.org" }, "Addresses", "", "Body.\n", "addr-1@example.org" } },
        { "addresses.eml", Bare,
            { "ann@example.org", { "one@example.org", "two@example.org", "three@example.org", "four@example.org" },
                { "cc@example.org" }, "Addresses", "", "Body.\n", "addr-1@example.org" } },
        // The first From entry decides, also when it has no address.
        { "from-name-only.eml", Display, { "Nobody Here", {}, {}, "No address in From", "", "Body.\n", "" } },
        { "from-name-only.eml", Bare, { "", {}, {}, "No address in From", "", "Body.\n", "" } },
        { "from-group.eml", Bare, { "first@example.org", {}, {}, "From with groups", "", "Body.\n", "" } },
        { "encoded-words.eml", Display,
            { "J\u00F6rg M\u00FCller <joerg@example.de>", { "J\u00E9r\u00F4me <jerome@example.fr>" }, {},
                "Gr\u00FC\u00DFe and \u20ACuro  spaced", "", "Hi.\n", "encoded@example.org" } },
        { "no-headers.eml", Display, { "", {}, {}, "", "", "Just a body.\n", "" } },
        { "no-body.eml", Display, { "a@example.org", {}, {}, "Only headers", "", "", "" } },
        { "alternative-html-first.eml", Bare, { "a@example.org", {}, {}, "Alternative", "", "Plain version", "" } },
        { "html-only.eml", Bare,
            { "a@example.org", {}, {}, "HTML only", "",
                "Dear\u00A0Ann,\n\nthe plan:\none & two\nthree \u2014 \u2713\n\nfirst\nsecond\nCaf\u00E9 \u201Cq\u201D", "" } },
        { "text-attachment-not-body.eml", Bare, { "a@example.org", {}, {}, "Attachment first", "", "The real body.", "" } },
        { "base64-latin1-body.eml", Bare, { "a@example.org", {}, {}, "Base64", "", "Caf\u00E9 au lait\n", "" } },
        { "broken/unterminated-multipart.eml", Bare,
            { "a@example.org", {}, {}, "Unterminated", "", "First part, and the file ends without a closing boundary.\n", "" } },
        // Without a boundary the parts cannot be found: no body, but the headers still count.
        { "broken/missing-boundary.eml", Bare, { "a@example.org", {}, {}, "Missing boundary", "", "", "" } },
        { "broken/bare-lf.eml", Bare,
            { "a@example.org", {}, {}, "Mixed line ends", "2025-06-02T10:00:00Z", "line one\nline two\r\n", "" } },
        // Raw Latin-1 in a header is read as Latin-1; an invalid byte in a UTF-8 body is replaced.
        { "broken/8bit-headers.eml", Display,
            { "Jos\u00E9 Garc\u00EDa <jose@example.es>", { "\u00C5sa <asa@example.se>" }, {}, "R\u00E9sum\u00E9 \u00FF\u00FE", "",
                "Body with a stray byte \uFFFD here.\n", "" } },
        { "broken/unknown-charset.eml", Bare,
            { "a@example.org", {}, {}, "Unknown charset", "", "Bytes \uFFFD\uFFFD and text.\n", "" } },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.file);
        expect_record(pipeline::raw_email_from_bytes(fixture(c.file), c.form), c.expected);
    }
}

// parse gives something testable as a truth value; empty text and a first line that is no header
// must both be refused.
TEST(MimeMapping, RejectedTexts)
{
    EXPECT_FALSE(pipeline::MimeMessage::parse(""));
    EXPECT_FALSE(pipeline::MimeMessage::parse(fixture("broken/first-line-not-header.eml")));
    // A blank first line means no headers at all, which the parser accepts.
    EXPECT_TRUE(pipeline::MimeMessage::parse("\nbody\n"));
}

// Every date comes out as ISO 8601 with the header's own offset, not converted to UTC. +0000,
// -0000, GMT and a missing zone all give "Z", and a named zone gives its offset, so EST gives
// -05:00. The two-digit years 97 and 49 become 1997 and 2049, and the three-digit 097 becomes
// 1997. Anything unreadable or out of range yields an empty date.
TEST(MimeMapping, DatesKeepTheirOwnOffset)
{
    struct Case {
        char const* header;
        char const* date;
    };
    constexpr Case kCases[] = {
        { "Tue, 1 Apr 2025 09:05:03 +0200", "2025-04-01T09:05:03+02:00" },
        { "Tue, 1 Apr 2025 09:05:03 -0000", "2025-04-01T09:05:03Z" },
        { "Tue, 1 Apr 2025 09:05:03 +0000", "2025-04-01T09:05:03Z" },
        { "Tue, 1 Apr 2025 09:05:03 -0330", "2025-04-01T09:05:03-03:30" },
        { "Wed, 31 Dec 2025 23:59:59 +0545", "2025-12-31T23:59:59+05:45" },
        { "1 Apr 2025 09:05 -0700", "2025-04-01T09:05:00-07:00" },
        { "Tue, 1 Apr 2025 09:05:03 GMT", "2025-04-01T09:05:03Z" },
        { "Fri, 21 Nov 1997 09:55:06 -0600", "1997-11-21T09:55:06-06:00" },
        // The obsolete syntax: comments and blanks inside the time, folding, names of zones.
        { "Fri, 21 Nov 1997 09(comment): 55 : 06 -0600", "1997-11-21T09:55:06-06:00" },
        { "Fri, 21 Nov 1997\n 09:55:06 -0600", "1997-11-21T09:55:06-06:00" },
        { "(sent) Fri , 21 Nov 1997 09 :55: 06 (local) -0600 (CST)", "1997-11-21T09:55:06-06:00" },
        { "21 Nov 97 09:55:06 GMT", "1997-11-21T09:55:06Z" },
        { "21 Nov 49 09:55:06 EST", "2049-11-21T09:55:06-05:00" },
        { "Fri, 21 November 1997 9:5:6 +0100", "1997-11-21T09:05:06+01:00" },
        { "Tue, 1 Apr 2025 00:00:00 +0100", "2025-04-01T00:00:00+01:00" },
        { "Tue, 1 Apr 2025 09:05:03", "2025-04-01T09:05:03Z" },
        // Other forms GMime reads.
        { "2025-04-01 09:05:03", "2025-04-01T09:05:03Z" },
        { "Tue Apr  1 09:05:03 2025", "2025-04-01T09:05:03Z" },
        // Unreadable or impossible: empty, never another time.
        { "Fri, 21 Nov 1997 garbage -0600", "" },
        { "Fri, 21 Nov 1997 -0600", "" },
        { "Fri, 31 Feb 1997 09:55:06 -0600", "" },
        { "Fri, 21 Nov 1997 25:00:00 -0600", "" },
        { "Fri, 21 Nov 1997 23:59:61 -0600", "" },
        // A leap second; three-digit years and zones in lower case.
        { "Sat, 31 Dec 2016 23:59:60 +0000", "2016-12-31T23:59:60Z" },
        { "fri, 21 nov 097 09:55:06 est", "1997-11-21T09:55:06-05:00" },
        { "not a date at all", "" },
        { "", "" },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.header);
        // Header, blank line and a one-line body make a message that parses, so only the Date
        // value varies from case to case.
        auto email = pipeline::raw_email_from_bytes(fmt::format("Date: {}\n\nx\n", c.header), AddressForm::Bare);
        // ASSERT rather than EXPECT, since without a record there is no date to read.
        ASSERT_TRUE(email);
        EXPECT_EQ(email->date, c.date);
    }
}

// Angle brackets and the blanks around the id are stripped, an id without brackets is kept as it
// is, and no header gives an empty id.
TEST(MimeMapping, MessageIdWithoutBrackets)
{
    struct Case {
        char const* header;
        char const* id;
    };
    constexpr Case kCases[] = {
        { "Message-ID: <abc.123@example.org>\n", "abc.123@example.org" },
        { "Message-Id:   <spaced@example.org>  \n", "spaced@example.org" },
        { "Message-ID: bare@example.org\n", "bare@example.org" },
        { "Subject: none\n", "" },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.header);
        // Each header already ends in a newline, so appending "\nx\n" adds the blank line and a
        // body.
        auto email = pipeline::raw_email_from_bytes(std::string(c.header) + "\nx\n", AddressForm::Display);
        ASSERT_TRUE(email);
        EXPECT_EQ(email->message_id, c.id);
    }
}

// Mapping the same text twice must give two different ids. Once the second id is overwritten with
// the first, the records must be equal, so every other field depends only on the text.
TEST(MimeMapping, SameTextGivesRecordsThatDifferOnlyInId)
{
    std::string text = fixture("addresses.eml");
    auto first = pipeline::raw_email_from_bytes(text, AddressForm::Display);
    auto second = pipeline::raw_email_from_bytes(text, AddressForm::Display);
    ASSERT_TRUE(first && second);
    // A version 4 UUID in lower-case hex: the pattern fixes "4" in the version place and 8, 9, a
    // or b in the variant place.
    std::regex const uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(first->id, uuid_v4)) << first->id;
    EXPECT_NE(first->id, second->id);
    second->id = first->id;
    EXPECT_EQ(*first, *second);
}

// One MimeParser maps every file in both forms and must agree with a fresh raw_email_from_bytes
// each time, including on the refused file, where both must give no record.
TEST(MimeParser, ReusedParserGivesWhatAFreshOneGives)
{
    // Longer and shorter messages in turn, so that the reused buffer shrinks and grows.
    char const* const kFiles[] = { "text-attachment-not-body.eml", "no-body.eml", "html-only.eml",
        "broken/first-line-not-header.eml", "addresses.eml", "broken/unterminated-multipart.eml", "encoded-words.eml",
        "base64-latin1-body.eml", "broken/8bit-headers.eml" };
    // Declared outside both loops, so it carries over from message to message and from one form to
    // the other.
    pipeline::MimeParser parser;
    for (auto form : { AddressForm::Display, AddressForm::Bare }) {
        for (char const* file : kFiles) {
            SCOPED_TRACE(file);
            std::string text = fixture(file);
            auto reused = parser.map(text, form);
            auto fresh = pipeline::raw_email_from_bytes(text, form);
            // Whether a record exists is compared first; the fields are compared only when both
            // sides have one.
            ASSERT_EQ(reused.has_value(), fresh.has_value());
            if (!fresh)
                continue;
            // Ids are fresh on every call, so one is copied before the comparison.
            reused->id = fresh->id;
            EXPECT_EQ(*reused, *fresh);
        }
    }
}

// Builds kDepth levels of multipart/mixed, where level i sits in a part under boundary b{i-1} and
// declares boundary b{i}. With kDepth 1000 the boundaries run from b0 to b999, and the text/plain
// part opens with "--b999". No boundary is ever closed, yet the deepest text must still be found
// as the body.
TEST(MimeMapping, DeeplyNestedMultipartsFindTheirBody)
{
    std::string text = "Content-Type: multipart/mixed; boundary=b0\n\n";
    constexpr int kDepth = 1000; // GMime itself reads 1024 levels
    for (int i = 1; i < kDepth; ++i)
        text += fmt::format("--b{}\nContent-Type: multipart/mixed; boundary=b{}\n\n", i - 1, i);
    text += fmt::format("--b{}\nContent-Type: text/plain\n\ndeep\n", kDepth - 1);
    auto email = pipeline::raw_email_from_bytes(text, AddressForm::Bare);
    ASSERT_TRUE(email);
    EXPECT_EQ(email->body, "deep\n");
}

TEST(MimeMapping, RepeatedHeadersTakeTheFirst)
{
    auto email = pipeline::raw_email_from_bytes("From: first@x.org\nFrom: second@x.org\nTo: a@x.org, Only Name\nTo: b@y.org\n"
                                                "Cc: c@z.org\nCc: Only Cc\nSubject: one\nSubject: two\n"
                                                "Date: Fri, 21 Nov 1997 09:55:06 -0600\nDate: Sat, 22 Nov 1997 10:00:00 +0000\n"
                                                "Message-ID: <one@x.org>\nMessage-ID: <two@x.org>\n\nx\n",
        AddressForm::Display);
    ASSERT_TRUE(email);
    EXPECT_EQ(email->from, "first@x.org");
    EXPECT_EQ(email->to, (std::vector<std::string> { "a@x.org", "Only Name" }));
    EXPECT_EQ(email->cc, (std::vector<std::string> { "c@z.org" }));
    EXPECT_EQ(email->subject, "one");
    EXPECT_EQ(email->date, "1997-11-21T09:55:06-06:00");
    EXPECT_EQ(email->message_id, "one@x.org");
}

// Small messages one per fault of mail as it arrives, next to the plain form that must not
// change. Each message is `headers`, a blank line and "body\n" unless it brings its own body.
TEST(MimeMapping, MailAsItArrives)
{
    // Selects which record field a case compares, so one table can cover fields of different
    // types.
    enum class Field : std::uint8_t { From, To, Subject, Body, MessageId };
    struct Case {
        char const* name;
        char const* message;
        AddressForm form;
        Field field;
        char const* expected; // list fields joined by " | "
    };
    using enum AddressForm;
    constexpr Case kCases[] = {
        // Encoded words, each decoded on its own; the blanks between adjacent ones go.
        { "one encoded word", "Subject: =?utf-8?b?YWJjZA==?=\n", Bare, Field::Subject, "abcd" },
        { "padded base64 word then another", "Subject: =?utf-8?b?YWJjZA==?= =?utf-8?b?ZGVm?=\n", Bare, Field::Subject,
            "abcddef" },
        { "three padded words", "Subject: =?UTF-8?B?YQ==?= =?utf-8?b?Yg==?=\t=?utf-8?B?Yw==?=\n", Bare, Field::Subject, "abc" },
        { "folded between words", "Subject: =?utf-8?b?YWJjZA==?=\n =?utf-8?b?ZGVm?=\n", Bare, Field::Subject, "abcddef" },
        { "text between words keeps its blanks", "Subject: =?utf-8?b?YWJjZA==?= and  =?utf-8?b?ZGVm?=\n", Bare,
            Field::Subject, "abcd and  def" },
        { "quoted-printable words", "Subject: =?utf-8?q?caf=C3=A9?= =?utf-8?q?_au_lait?=\n", Bare, Field::Subject,
            "caf\u00E9 au lait" },
        { "mixed charsets", "Subject: =?iso-8859-1?q?caf=E9?= =?utf-8?b?IOKCrA==?=\n", Bare, Field::Subject,
            "caf\u00E9 \u20AC" },
        { "character split between base64 words", "Subject: =?utf-8?b?ww==?= =?utf-8?b?qQ==?=\n", Bare, Field::Subject,
            "\u00E9" },
        { "character split between q words", "Subject: x =?utf-8?q?=C3?= =?utf-8?q?=A9?= y\n", Bare, Field::Subject,
            "x \u00E9 y" },
        { "stray byte in a base64 word is skipped", "Subject: =?utf-8?b?YW!?= =?utf-8?b?ZGVm?=\n", Bare, Field::Subject,
            "adef" },
        { "word with a blank inside is read by GMime", "Subject: =?utf-8?q?a b?= =?utf-8?b?YWJjZA==?= =?utf-8?b?ZGVm?=\n", Bare,
            Field::Subject, "a babcddef" },
        { "display name of several words", "From: =?utf-8?b?SsO2cmc=?= =?utf-8?b?IE3DvGxsZXI=?= <j@x.de>\n", Display,
            Field::From, "J\u00F6rg M\u00FCller <j@x.de>" },
        { "name alone of several words", "To: =?utf-8?b?QW5uIA==?= =?utf-8?b?RXhhbXBsZQ==?=, b@y.org\n", Display,
            Field::To, "Ann Example | b@y.org" },

        // Addresses without angle brackets, next to those with them.
        { "name and bare address", "From: Big Bug bb@bug.com\n", Display, Field::From, "Big Bug <bb@bug.com>" },
        { "name and bare address, bare form", "From: Big Bug bb@bug.com\n", Bare, Field::From, "bb@bug.com" },
        { "name and bare address in a list", "To: Big Bug bb@bug.com, c@d.org\n", Display, Field::To,
            "Big Bug <bb@bug.com> | c@d.org" },
        { "address in angle brackets", "From: Big Bug <bb@bug.com>\n", Display, Field::From, "Big Bug <bb@bug.com>" },
        { "address alone", "From: bb@bug.com\n", Display, Field::From, "bb@bug.com" },

        // Message-ID holding more than one "@", next to a plain one.
        { "Message-ID with two @", "Message-ID: <a@b@example.org>\n", Bare, Field::MessageId, "a@b@example.org" },
        { "plain Message-ID", "Message-ID: <1234@local.machine.example>\n", Bare, Field::MessageId,
            "1234@local.machine.example" },
        { "folded Message-ID with a comment", "Message-ID:\n <x.1@example.org> (sent)\n", Bare, Field::MessageId,
            "x.1@example.org" },

        // Two Content-Type headers: the first one counts and the parts are found.
        { "multipart then text/plain",
            "Content-Type: multipart/alternative; boundary=b\nContent-Type: text/plain\n\n"
            "--b\nContent-Type: text/plain\n\nhello\n--b--\n",
            Bare, Field::Body, "hello" },
        { "folded second Content-Type",
            "Content-Type: multipart/mixed; boundary=b\nContent-Type: text/plain;\n charset=utf-8\nSubject: s\n\n"
            "--b\nContent-Type: text/plain\n\nhello\n--b--\n",
            Bare, Field::Body, "hello" },
        { "two transfer encodings", "Content-Transfer-Encoding: base64\nContent-Transfer-Encoding: 7bit\n\naGVsbG8K\n", Bare,
            Field::Body, "hello\n" },
        { "one Content-Type", "Content-Type: text/plain; charset=utf-8\n\nhello\n", Bare, Field::Body, "hello\n" },

        // Text as clients write it: padding, soft breaks, windows-1252 under other labels,
        // flowed text, local mail.
        { "base64 without its padding", "Content-Transfer-Encoding: base64\n\nVG90YWw6IDQyNQ\n", Bare, Field::Body,
            "Total: 425" },
        { "base64 with its padding", "Content-Transfer-Encoding: base64\n\nVG90YWw6IDQyNQ==\n", Bare, Field::Body,
            "Total: 425" },
        { "base64 of one sextet too many", "Content-Transfer-Encoding: base64\n\nYWJjZ\n", Bare, Field::Body, "abc" },
        { "soft break with blanks after it", "Content-Transfer-Encoding: quoted-printable\n\nThurs= \t\nday=\r\n =3D\n", Bare,
            Field::Body, "Thursday =\n" },
        { "latin-1 body", "Content-Type: text/plain; charset=iso-8859-1\n\n\x93q\x94 \x80" "5\n", Bare, Field::Body,
            "\u201Cq\u201D \u20AC5\n" },
        { "flowed body", "Content-Type: text/plain; format=flowed\n\nsoft \nline\n> quoted \n> too\n", Bare, Field::Body,
            "soft line\n> quoted too\n" },
        { "flowed body, delsp", "Content-Type: text/plain; format=flowed; delsp=yes\n\nsoft \nline\n", Bare, Field::Body,
            "softline\n" },
        { "flowed part", "Content-Type: multipart/alternative; boundary=b\n\n--b\nContent-Type: text/plain; format=flowed\n\n"
            "a \nb\n--b--\n", Bare, Field::Body, "a b" },
        { "flowed html is no flowed text", "Content-Type: text/html; format=flowed\n\n<pre>a \nb</pre>\n", Bare, Field::Body,
            "a\nb" },
        { "lone latin-1 encoded word", "Subject: =?iso-8859-1?q?=93q=94_=80?=\n", Bare, Field::Subject, "\u201Cq\u201D \u20AC" },
        { "lone us-ascii word holding utf-8", "Subject: =?us-ascii?q?Caf=C3=A9?=\n", Bare, Field::Subject, "Caf\u00E9" },
        { "raw windows-1252 subject", "Subject: \x93q\x94 caf\xe9\n", Bare, Field::Subject, "\u201Cq\u201D caf\u00E9" },
        { "raw windows-1252 name", "From: \x93" "Ann\x94 <a@x.org>\n", Display, Field::From, "\u201CAnn\u201D <a@x.org>" },
        { "local part alone", "From: MAILER-DAEMON\n", Bare, Field::From, "MAILER-DAEMON" },
        { "local parts alone in a list", "To: postmaster, root\n", Bare, Field::To, "postmaster | root" },
        { "quoted Message-ID local part", "Message-ID: <\"a b\"@example.org>\n", Bare, Field::MessageId, "\"a b\"@example.org" },
        { "quoted Message-ID with a comment after it", "Message-ID: <\"a (b)\" @example.org> (c)\n", Bare, Field::MessageId,
            "\"a (b)\"@example.org" },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string message = c.message;
        // The test is keyed on the field: every Body case writes its own blank line and body, and
        // every other case stops after its header lines.
        if (c.field != Field::Body)
            message += "\nbody\n";
        // Every case must give a record; the faults here change field values, never whether the
        // message is read.
        auto email = pipeline::raw_email_from_bytes(message, c.form);
        ASSERT_TRUE(email);
        std::string actual;
        switch (c.field) {
        case Field::From: actual = email->from; break;
        case Field::To: actual = fmt::format("{}", fmt::join(email->to, " | ")); break;
        case Field::Subject: actual = email->subject; break;
        case Field::Body: actual = email->body; break;
        case Field::MessageId: actual = email->message_id; break;
        }
        EXPECT_EQ(actual, c.expected);
    }
}
