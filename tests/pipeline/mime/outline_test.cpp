// The outline reader against GMime's reading: wherever the outline gives a record, it is the
// record GMime's object tree gives (ids aside), on the fixtures, on hand-made edge cases and on
// generated messages that mix common shapes with the faults of mail as it arrives.

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pipeline/mbox.hpp"
#include "pipeline/mime/message.hpp"

using pipeline::AddressForm;

namespace {

// Unlike fixture in the mapping tests, this does not check the open; a file that cannot be read
// gives an empty text, which the outline declines.
std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// True when the outline read the message; a failure when its record differs from GMime's.
bool same_as_gmime(std::string_view text)
{
    // The outline is tried first in each form, and a form it declines is skipped without asking
    // GMime, so only records the outline produces are checked. When it does produce one, GMime
    // must produce one too.
    bool read = false;
    for (auto form : { AddressForm::Display, AddressForm::Bare }) {
        auto outlined = pipeline::raw_email_from_outline(text, form);
        if (!outlined)
            continue;
        read = true;
        auto by_gmime = pipeline::raw_email_from_bytes(text, form);
        EXPECT_TRUE(by_gmime.has_value()) << text;
        if (!by_gmime)
            continue;
        // Ids are drawn fresh on every call, so the outline's record takes GMime's id before the
        // comparison.
        outlined->id = by_gmime->id;
        EXPECT_EQ(*outlined, *by_gmime) << text;
    }
    return read;
}

// Messages in common shapes with, now and then, one of the faults of mail as it arrives.
class MessageMaker {
public:
    // The seed fixes the whole sequence, since mt19937_64 gives the same numbers for the same
    // seed, so any message can be made again.
    explicit MessageMaker(std::uint64_t seed)
        : m_random(seed)
    {
    }

    // Headers come in a fixed order (From, To, Cc, Subject, Date, Message-ID, MIME-Version), each
    // picked or left out by chance, with an occasional trace header first and an occasional broken
    // line last. The choices include folding, encoded words, raw 8-bit bytes and a repeated Cc.
    std::string message()
    {
        std::string text;
        if (chance(20))
            text += pick({ "Received: from x\n by y; Tue, 1 Apr 2025\n", "X-Mailer: test\n", "Return-Path: <r@x.org>\n" });
        text += pick({ "From: Ann <ann@example.org>\n", "From: ann@example.org\n", "From: \"Doe, Ann\" <ann@x.org>\n",
            "From: =?UTF-8?Q?J=C3=B6rg?= <j@x.de>\n", "From: Only Name\n", "FROM: up@x.org\n", "From:ann@x.org\n", "From: J\xc3\xb6rg <j@x.de>\n",
            "From: J\xf6rg <j@x.de>\n", "From: a@x.org (Ann)\n", "From: <>\n" });
        text += pick({ "To: a@x.org, B <b@y.org>\n", "To: Team: c@x.net, \"D, E\" <d@x.net>;\n", "To: a@x.org,\n b@y.org\n",
            "To: undisclosed-recipients:;\n", "" });
        if (chance(30))
            text += pick({ "Cc: =?UTF-8?Q?J=C3=B6rg_M=C3=BCller?= <joerg@example.de>\n", "Cc: c@z.org\nCc: second@z.org\n" });
        text += pick({ "Subject: Re: project update\n", "Subject: =?UTF-8?B?w7xiZXI=?= =?UTF-8?B?IGRpZQ==?=\n",
            "Subject: caf\xc3\xa9 8-bit\n", "Subject: Latin \xe9t\xe9\n", "Subject:  folded\n  line\n", "Subject:\n" });
        if (chance(80))
            text += pick({ "Date: Tue, 1 Apr 2025 09:05:03 +0200\n", "Date: 2025-04-01 09:05\n", "Date: nonsense\n" });
        if (chance(80))
            text += pick({ "Message-ID: <m1@example.org>\n", "Message-Id: bare@x.org (c)\n", "Message-ID:\n <folded@x>\n" });
        if (chance(50))
            text += "MIME-Version: 1.0\n";
        // Three times in a hundred comes a line that breaks header syntax: a blank before the
        // colon, no colon, a CR inside, or a tab-led continuation.
        if (chance(3))
            text += pick({ "Subject : spaced colon\n", "Bad header line\n", "X-Cr: a\rb\n", "\tcontinued first\n" });
        // The entity supplies its own headers, blank line and content, so the message ends with
        // them.
        text += entity(0);
        return text;
    }

private:
    // True for percent of the 100 possible remainders, so chance(20) holds about one time in five
    // and chance(93) about 93 times in 100.
    bool chance(unsigned percent) { return m_random() % 100 < percent; }

    // N is taken from the braced list of literals, which binds to a reference to an array.
    template<std::size_t N>
    std::string pick(char const* const (&options)[N])
    {
        return options[m_random() % N];
    }

    // Up to 39 tokens, each followed by a newline one time in seven and by a blank otherwise, then
    // usually a final newline. Some tokens look like MIME syntax, such as boundary lines,
    // quoted-printable escapes and soft breaks, HTML or a line that starts with From, and some
    // carry 8-bit bytes.
    std::string words()
    {
        static constexpr char const* kWords[] = { "project", "caf\xc3\xa9", "r\xe9sum\xe9", "=", "--alt", "--b1",
            "<p>", "&amp;", "\xe2\x82\xac", ".", "From", "-", "_", "=C3=A9", "=\n", "\t" };
        std::string text;
        std::size_t count = m_random() % 40;
        for (std::size_t i = 0; i < count; ++i) {
            text += kWords[m_random() % std::size(kWords)];
            text += m_random() % 7 == 0 ? "\n" : " ";
        }
        if (chance(80))
            text += '\n';
        return text;
    }

    // An empty type or encoding leaves its header out, so a part may have no Content-Type; one
    // time in ten a Content-Disposition follows, some of them attachments.
    std::string leaf_headers(std::string const& type, std::string const& encoding)
    {
        std::string text;
        if (!type.empty())
            text += "Content-Type: " + type + "\n";
        if (!encoding.empty())
            text += "Content-Transfer-Encoding: " + encoding + "\n";
        if (chance(10))
            text += pick({ "Content-Disposition: attachment; filename=\"a.txt\"\n", "Content-Disposition: inline\n",
                "Content-Disposition: ATTACHMENT\n", "Content-Disposition: attachment; filename*=utf-8''x\n" });
        return text;
    }

    // Only base64, in either case, is encoded. Every other label, quoted-printable included, gets
    // the words as they are, and their "=C3=A9" and "=\n" tokens then read as escapes and soft
    // breaks.
    std::string encoded(std::string const& encoding, std::string const& body)
    {
        if (encoding == "base64" || encoding == "BASE64") {
            static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
            std::string out;
            unsigned bits = 0;
            int count = 0;
            std::size_t line = 0;
            for (unsigned char c : body) {
                // Bytes go in eight bits at a time and come out six at a time from the top, with
                // count holding the unread bits. Example: one byte leaves count 2 after the first
                // character, and those two bits are shifted up by four to make a second character.
                bits = (bits << 8) | c;
                count += 8;
                while (count >= 6) {
                    count -= 6;
                    out += kAlphabet[(bits >> count) & 63];
                    // A newline after every 76 characters of output, the MIME limit for base64
                    // lines.
                    if (++line == 76) {
                        out += '\n';
                        line = 0;
                    }
                }
            }
            if (count > 0)
                out += kAlphabet[(bits << (6 - count)) & 63];
            // Each '=' is added only with a 90% chance, so some bodies lose part or all of their
            // padding; the size counted includes the inserted newlines.
            while (out.size() % 4 != 0 && chance(90))
                out += '=';
            // One time in five the encoded content ends without a final newline.
            return out + (chance(80) ? "\n" : "");
        }
        return body;
    }

    // Returns a part's headers, a blank line and its content, either a leaf or a multipart whose
    // parts come from calls one level deeper.
    std::string entity(int depth)
    {
        // Shapes 0 to 2 are leaves and 3 to 5 multiparts. Below depth 3 each shape is equally
        // likely, so about half of those entities are multiparts; from depth 3 on only leaves are
        // drawn, which ends the recursion.
        int shape = static_cast<int>(m_random() % (depth < 3 ? 6 : 3));
        if (shape < 3) {
            std::string type = pick({ "text/plain; charset=utf-8", "text/plain; charset=\"iso-8859-1\"", "text/html; charset=utf-8",
                "text/plain", "TEXT/PLAIN; CHARSET=UTF-8", "text/plain;\n charset=us-ascii; format=flowed", "",
                "text/plain; charset=windows-1252", "text/plain; charset=koi8-r", "text/plain; charset=x-unknown",
                "text/html", "application/octet-stream; name=\"x.bin\"", "text/calendar", "text/plain; charset=",
                "text/plain; charset=utf-8;", "text/plain; charset=\"utf\\-8\"", "text/plain (comment)", "text/plain; charset=UTF-8; format=flowed",
                "text/plain;\n\tcharset=\"us-ascii\"", "text/html; charset=\"Windows-1252\"",
                "text/plain; charset*=utf-8''x", "message/rfc822", "text", "image/png" });
            std::string encoding = pick({ "", "7bit", "8bit", "quoted-printable", "base64", "BASE64", " quoted-printable ",
                "x-uuencode", "binary", "bogus" });
            // Inside a multipart, now and then a part whose headers (if any) run into the next
            // boundary line without a blank line.
            if (depth > 0 && chance(12)) {
                // The empty string gives a part with nothing at all before the next boundary line;
                // the others give headers with no blank line and no content.
                std::string headers[] = { "", leaf_headers(type, encoding), "Content-Disposition: inline\n", "X-Part: 1\n" };
                return headers[m_random() % std::size(headers)];
            }
            std::string body = words();
            // HTML types get a document wrapped around the words.
            if (type.starts_with("text/html"))
                body = "<html><body><p>" + body + "</p></body></html>\n";
            return leaf_headers(type, encoding) + "\n" + encoded(encoding, body);
        }
        // Odd depths add the depth to the name and even depths add 0, so "b1" becomes "b10" at
        // depth 0 and "b11" at depth 1. Depths 0 and 2 both add 0 and may draw the same boundary.
        // Some names hold a blank or a colon.
        std::string boundary = pick({ "b1", "alt", "=_Part_1_2.3", "mix", "b1x", "a b", "------------ABC123", "_000_DB6PR_",
            "Apple-Mail=_1A2B", "000000000000a1b2", "part:1", "=_NextPart:8452", "a:b" }) + std::to_string(depth % 2 ? depth : 0);
        std::string subtype = pick({ "alternative", "mixed", "related", "digest", "ALTERNATIVE" });
        std::string text = pick({ "Content-Type: multipart/", "Content-type: Multipart/" }) + subtype;
        text += pick({ "; boundary=\"", "; boundary=", ";\n boundary=\"", "; boundary*=\"", ";\n\tboundary=\"" }) + boundary;
        // A closing quote is added when a quoted opening was picked, found by the =" it leaves in
        // the text. Unquoted openings end at the newline, so a boundary such as "a b" then stands
        // unquoted.
        text += text.back() == '"' || text.find("=\"") != std::string::npos ? "\"\n" : "\n";
        if (chance(10))
            text += "Content-Transfer-Encoding: 7bit\n";
        text += "\n";
        if (chance(30))
            text += "This is a multi-part message in MIME format.\n";
        // Zero to three parts; with zero, the multipart holds only its preamble and closing line.
        std::size_t parts = m_random() % 4;
        for (std::size_t i = 0; i < parts; ++i) {
            // Some opening lines carry a trailing blank or tab, and some an extra "x", which makes
            // a line that only begins like the boundary.
            text += "--" + boundary + pick({ "\n", "\n", "\n", " \n", "x\n", "\t\n" });
            text += entity(depth + 1);
            // Now and then a closing line with text after it sits between parts.
            if (chance(5))
                text += "--" + boundary + "--trailing\n";
        }
        // Seven times in a hundred the multipart is never closed; otherwise the closing line may
        // carry a blank or end the text with no newline.
        if (chance(93))
            text += "--" + boundary + pick({ "--\n", "--\n", "-- \n", "--" });
        // Text after the closing line, as an epilogue.
        if (chance(20))
            text += "epilogue\n";
        return text;
    }

    std::mt19937_64 m_random;
};

}

// Covers every regular file under the mail fixtures, broken ones included, then each message of
// the sample mbox as split_mbox cuts it. read counts the texts the outline took, and more than
// five must be taken or the comparison would hardly run.
TEST(MessageOutline, FixturesGiveWhatGMimeGives)
{
    std::filesystem::path root = VESTRIEL_SOURCE_DIR "/tests/fixtures";
    std::size_t read = 0;
    for (auto const& entry : std::filesystem::recursive_directory_iterator(root / "mail")) {
        if (!entry.is_regular_file())
            continue;
        SCOPED_TRACE(entry.path().string());
        read += same_as_gmime(read_file(entry.path()));
    }
    for (std::string const& text : pipeline::split_mbox(read_file(root / "mbox/sent.mbox"))) {
        SCOPED_TRACE(text.substr(0, 80));
        read += same_as_gmime(text);
    }
    EXPECT_GT(read, 5u);
}

// Each case states whether the outline must take the text. A case marked false fails if the
// outline reads it, and one marked true fails if the outline declines it or disagrees with GMime.
TEST(MessageOutline, EdgeCasesGiveWhatGMimeGives)
{
    struct Case {
        char const* name;
        std::string_view text;
        bool read; // whether the outline reads it, or leaves it to GMime
    };
    constexpr Case kCases[] = {
        { "plain", "From: a@x.org\nSubject: s\n\nbody\n\n", true },
        { "no body after the blank line", "From: a@x.org\n\n", true },
        { "no blank line after the headers", "From: a@x.org\n", false },
        { "no header at all", "\nbody\n", false },
        { "empty text", "", false },
        { "first line not a header", "Hello there\nFrom: a@x.org\n\nb\n", false },
        { "blank before the colon", "Subject : s\n\nb\n", false },
        { "boundary with blanks after it",
            "Content-Type: multipart/alternative; boundary=b\n\n--b \nContent-Type: text/plain\n\nx\n--b-- \n", true },
        { "empty part before the boundary", "Content-Type: multipart/mixed; boundary=b\n\n--b\n\n--b\n\ny\n--b--\n", true },
        { "part content right at the boundary", "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\n--b--\n", true },
        { "line that begins like the boundary", "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nx\n--bb\ny\n--b--\n", false },
        { "never closed", "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nx\n", false },
        { "outer boundary inside the inner multipart",
            "Content-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: multipart/alternative; boundary=i\n\n--i\n\nx\n--o--\n",
            false },
        { "nested, each closed",
            "Content-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: multipart/alternative; boundary=i\n\n--i\n"
            "Content-Type: text/html\n\n<p>h</p>\n--i\nContent-Type: text/plain\n\np\n--i--\nepilogue\n--o\n"
            "Content-Type: application/pdf\n\n%PDF\n--o--\n",
            true },
        { "text attachment is not the body",
            "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\nContent-Disposition: attachment\n\n"
            "att\n--b\nContent-Type: text/html\n\n<b>h</b>\n--b--\n",
            true },
        { "repeated top-level Content-Type, the first counts",
            "Content-Type: text/plain\nContent-Type: multipart/mixed; boundary=b\n\n--b\n\nx\n--b--\n", true },
        { "repeated part Content-Type", "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/html\n"
            "Content-Type: text/plain\n\nx\n--b--\n",
            false },
        { "attached message", "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: message/rfc822\n\n"
            "Subject: inner\n\ninner body\n--b--\n",
            false },
        { "encoded parameter", "Content-Type: text/plain; charset*=utf-8''x\n\nx\n", false },
        { "quoted boundary with a blank at its end",
            "Content-Type: multipart/mixed; boundary=\"b \"\n\n--b\n\nx\n--b--\n", false },
        { "quoted charset with a blank", "Content-Type: text/plain; charset=\" iso-8859-1\"\n\n\xe9\n", false },
        { "uuencode", "Content-Transfer-Encoding: x-uuencode\n\nbegin 644 x\n`\nend\n", false },
        { "CR in a header", "Subject: a\rb\n\nx\n", false },
        { "NUL in a header", std::string_view("Subject: a\0b\n\nx\n", 15), false },
        // GMime reads this From differently within the message than on its own.
        { "8-bit name and an unclosed comment", "From: A\xd9n Example <ann@example.org>( second@example.org\n\nBody.\n",
            false },
        { "group and quoted name", "To: Team: a@x.org, \"Doe, B\" <b@y.org>;, c@z.org\nCc: <d@x.org>\n\nx\n", true },
        { "base64 latin-1 body", "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: base64\n\n6XTp\n", true },
        { "quoted-printable soft breaks", "Content-Transfer-Encoding: quoted-printable\n\nca=\nf=C3=A9 =3D\n", true },
        // A boundary that holds ":" looks like a header line; right after a part's headers it
        // ends the part all the same.
        { "boundary with a colon right after a part's headers",
            "Content-Type: multipart/mixed; boundary=\"part:1\"\n\n--part:1\nContent-Type: image/png\n--part:1\n\n"
            "the text\n--part:1--\n",
            true },
        { "empty first part whose headers run into the boundary",
            "Content-Type: multipart/alternative; boundary=\"part:1\"\n\n--part:1\nContent-Disposition: inline\n"
            "--part:1\nContent-Type: text/html\n\n<p>html</p>\n--part:1--\n",
            true },
        { "closing line right after a part's headers",
            "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n--b--\n", true },
        { "part without headers or blank line", "Content-Type: multipart/mixed; boundary=\"p:1\"\n\n--p:1\n--p:1\n"
            "Content-Type: text/html\n\n<p>h</p>\n--p:1--\n",
            false },
        { "outer boundary right after a part's headers",
            "Content-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: multipart/alternative; boundary=i\n\n--i\n"
            "Content-Type: image/png\n--o\n\nouter\n--o--\n",
            false },
        { "header line that begins with --", "From: a@x.org\n--x:1\n\nbody\n", false },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(same_as_gmime(c.text), c.read);
    }
}

TEST(MessageOutline, GeneratedMessagesGiveWhatGMimeGives)
{
    // A fixed seed, so the same messages are made on every run.
    MessageMaker maker(20250401);
    std::size_t read = 0;
    // More than 3000 / 6 = 500 of these must be taken by the outline.
    constexpr std::size_t kMessages = 3000;
    for (std::size_t i = 0; i < kMessages; ++i) {
        std::string text = maker.message();
        SCOPED_TRACE(i);
        read += same_as_gmime(text);
        // HasFailure turns true with the first failed check and stays so, so the loop ends at the
        // first message that fails, and the trace names its index.
        if (::testing::Test::HasFailure())
            break;
    }
    // The mix must mostly be read by the outline, or the comparison says little.
    EXPECT_GT(read, kMessages / 6);
}
