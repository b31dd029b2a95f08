#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pipeline/mime/message.hpp"
#include "platform/text.hpp"

using pipeline::AddressForm;
using pipeline::RawEmail;

namespace {

std::string fixture(std::string_view name)
{
    std::ifstream in(std::string(VESTRIEL_SOURCE_DIR "/tests/fixtures/mail/") + std::string(name), std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

struct Expected {
    char const* from;
    std::vector<std::string> to;
    std::vector<std::string> cc;
    char const* subject;
    char const* date;
    char const* body;
    char const* message_id;
};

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

TEST(MimeMapping, RejectedTexts)
{
    EXPECT_FALSE(pipeline::MimeMessage::parse(""));
    EXPECT_FALSE(pipeline::MimeMessage::parse(fixture("broken/first-line-not-header.eml")));
    // A blank first line means no headers at all, which the parser accepts.
    EXPECT_TRUE(pipeline::MimeMessage::parse("\nbody\n"));
}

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
        { "not a date at all", "" },
        { "", "" },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.header);
        auto email = pipeline::raw_email_from_bytes(fmt::format("Date: {}\n\nx\n", c.header), AddressForm::Bare);
        ASSERT_TRUE(email);
        EXPECT_EQ(email->date, c.date);
    }
}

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
        auto email = pipeline::raw_email_from_bytes(std::string(c.header) + "\nx\n", AddressForm::Display);
        ASSERT_TRUE(email);
        EXPECT_EQ(email->message_id, c.id);
    }
}

TEST(MimeMapping, SameTextGivesRecordsThatDifferOnlyInId)
{
    std::string text = fixture("addresses.eml");
    auto first = pipeline::raw_email_from_bytes(text, AddressForm::Display);
    auto second = pipeline::raw_email_from_bytes(text, AddressForm::Display);
    ASSERT_TRUE(first && second);
    std::regex const uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(first->id, uuid_v4)) << first->id;
    EXPECT_NE(first->id, second->id);
    second->id = first->id;
    EXPECT_EQ(*first, *second);
}

TEST(MimeParser, ReusedParserGivesWhatAFreshOneGives)
{
    // Longer and shorter messages in turn, so that the reused buffer shrinks and grows.
    char const* const kFiles[] = { "text-attachment-not-body.eml", "no-body.eml", "html-only.eml",
        "broken/first-line-not-header.eml", "addresses.eml", "broken/unterminated-multipart.eml", "encoded-words.eml",
        "base64-latin1-body.eml", "broken/8bit-headers.eml" };
    pipeline::MimeParser parser;
    for (auto form : { AddressForm::Display, AddressForm::Bare }) {
        for (char const* file : kFiles) {
            SCOPED_TRACE(file);
            std::string text = fixture(file);
            auto reused = parser.map(text, form);
            auto fresh = pipeline::raw_email_from_bytes(text, form);
            ASSERT_EQ(reused.has_value(), fresh.has_value());
            if (!fresh)
                continue;
            reused->id = fresh->id;
            EXPECT_EQ(*reused, *fresh);
        }
    }
}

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

TEST(MimeMapping, SeveralHeadersOfOneNameAreTakenTogether)
{
    auto email = pipeline::raw_email_from_bytes(
        "To: a@x.org, Only Name\nTo: b@y.org\nCc: c@z.org\nCc: Only Cc\n\nx\n", AddressForm::Display);
    ASSERT_TRUE(email);
    EXPECT_EQ(email->to, (std::vector<std::string> { "a@x.org", "Only Name", "b@y.org" }));
    EXPECT_EQ(email->cc, (std::vector<std::string> { "c@z.org", "Only Cc" }));
}
