/*
 * Tests how mbox files are cut and parsed: split_mbox turns a file into message texts, parse_mbox
 * and parse_mbox_consuming turn it into email records, and read_mbox_file loads a file from disk.
 * The rule under test is that a line starting "From " separates only at the start of the file or
 * after a blank line. The separator line itself is dropped, CRLF becomes LF, and texts with no
 * non-blank line are left out. Table cases pin single behaviours, and seeded random files check
 * the same rule line by line. Fixture tests compare LF with CRLF input and copying with consuming
 * parses.
 */
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/mbox.hpp"
#include "platform/text.hpp"

namespace {

// Reads in binary mode so CR bytes reach the parser unchanged. A missing fixture fails the test
// through EXPECT_TRUE but still returns what was read, which is empty.
std::string fixture(std::string_view name)
{
    std::ifstream in(std::string(VESTRIEL_SOURCE_DIR "/tests/fixtures/mbox/") + std::string(name), std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Puts a CR before every LF, so "a\nb" becomes "a\r\nb". Text that already holds CRLF would gain a
// second CR, so the input is expected to be LF-only.
std::string with_crlf(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

}

TEST(MboxCutting, SeparatorRule)
{
    struct Case {
        char const* name;
        std::string_view file;
        std::vector<std::string> texts;
    };
    // Notes on some rows. Non-breaking and ideographic spaces count as blank, but a lone 0xA0 byte
    // is content, so the "From" after it stays in the body. A last line without an ending gains
    // "\n". A "From " line right after a separator is not preceded by a blank line, so it is body
    // text. Only a CR directly before LF is removed: "S: 1\r\r\n" gives "S: 1\r\n".
    Case const kCases[] = {
        { "two messages, blank line kept with the first", "From a\nS: 1\n\nb1\n\nFrom b\nS: 2\n\nb2\n",
            { "S: 1\n\nb1\n\n", "S: 2\n\nb2\n" } },
        { "From after text stays in the body", "From a\nS: 1\n\nb1\nFrom here on\n", { "S: 1\n\nb1\nFrom here on\n" } },
        { "From after a blank line separates", "From a\nS: 1\n\nb1\n\nFrom here on\nmore\n", { "S: 1\n\nb1\n\n", "more\n" } },
        { "From after a white-space-only line separates", "From a\nS: 1\n \t\u00A0\u3000\nFrom b\nS: 2\n",
            { "S: 1\n \t\u00A0\u3000\n", "S: 2\n" } },
        { "invalid byte is content", "From a\nS: 1\n\xA0\nFrom b\nS: 2\n", { "S: 1\n\xA0\nFrom b\nS: 2\n" } },
        { "From header is no separator", "From a\nS: 1\n\nFrom: x@y\n", { "S: 1\n\nFrom: x@y\n" } },
        { "four letters are no separator", "From a\nS: 1\n\nFrom\nFromage\n", { "S: 1\n\nFrom\nFromage\n" } },
        { "lower case is no separator", "From a\nS: 1\n\nfrom b\n", { "S: 1\n\nfrom b\n" } },
        { "quoted From keeps its quote", "From a\nS: 1\n\n>From b\n", { "S: 1\n\n>From b\n" } },
        { "text before the first separator", "Stray: header\n\nFrom a\nS: 1\n", { "Stray: header\n\n", "S: 1\n" } },
        { "blank text before the first separator", "\n \n\nFrom a\nS: 1\n", { "S: 1\n" } },
        { "no separator at all", "S: 1\n\nbody", { "S: 1\n\nbody\n" } },
        { "two From lines in a row", "\nFrom a\nFrom b\nS: 1\n", { "From b\nS: 1\n" } },
        { "empty message between separators", "From a\n\nFrom b\nS: 2\n", { "S: 2\n" } },
        { "crlf line ends become lf", "From a\r\nS: 1\r\n\r\nb\r\n\r\nFrom b\r\nS: 2\r\n",
            { "S: 1\n\nb\n\n", "S: 2\n" } },
        { "lone cr stays", "From a\nS: 1\r\r\nb\rc\n", { "S: 1\r\nb\rc\n" } },
        { "last line without line end", "From a\nS: 1\n\nend", { "S: 1\n\nend\n" } },
        { "empty file", "", {} },
        { "only blank lines", "\n\r\n  \n", {} },
        { "only a separator", "From a\n", {} },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pipeline::split_mbox(c.file), c.texts);
    }
}

// Files put together from lines whose blankness is known, cut by the rule walked line by line.
TEST(MboxCutting, GeneratedFilesFollowTheRule)
{
    // One generated line without its ending, plus whether the rule counts it as blank. Incomplete
    // UTF-8, a bare "From" and "From " inside text are all non-blank, and only the last two can
    // ever start a separator.
    struct Piece {
        std::string_view text;
        bool blank;
    };
    constexpr Piece kPieces[] = { { "", true }, { " \t", true }, { "\u00A0", true }, { "\u3000 ", true }, { "\xA0", false },
        { "\xE2\x80", false }, { "text", false }, { "From a@x Tue Apr  1 09:05:03 2025", false }, { "From ", false },
        { ">From b", false }, { "From", false }, { "Subject: caf\u00E9", false },
        { "a line long enough to cross a sixteen-byte block, From inside", false }, { "x From y", false } };
    // A fixed seed makes every run build the same 500 files. next() steps a 64-bit linear
    // congruential state and returns its upper bits.
    std::uint64_t state = 7;
    auto next = [&state] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<std::size_t>(state >> 33);
    };
    for (int round = 0; round < 500; ++round) {
        std::string file;
        std::vector<std::string> expected;
        std::string current;
        bool current_has_content = false;
        // Starts true so that a "From " line at the very beginning of the file separates, as in
        // the "text before the first separator" row.
        bool previous_blank = true;
        std::size_t lines = next() % 30;
        for (std::size_t i = 0; i < lines; ++i) {
            Piece const& piece = kPieces[next() % std::size(kPieces)];
            bool last = i + 1 == lines;
            file += piece.text;
            // Only the last line may lack a line end, and ended lines get CRLF one time in four.
            bool ended = !last || next() % 2 == 0;
            if (ended)
                file += next() % 4 == 0 ? "\r\n" : "\n";
            if (!ended && piece.text.empty())
                break; // an empty last line without a line end is no line
            // At a separator the pending text is kept only if it has a non-blank line, which is
            // how blank-only stretches vanish. previous_blank then becomes false, so a "From "
            // line directly after a separator is body content.
            if (previous_blank && piece.text.starts_with("From ")) {
                if (current_has_content)
                    expected.push_back(current);
                current.clear();
                current_has_content = false;
                previous_blank = false;
                continue;
            }
            // The expected text always uses LF, whatever ending the file used, and a last line
            // without an ending still gains '\n'.
            current += piece.text;
            current += '\n';
            current_has_content = current_has_content || !piece.blank;
            previous_blank = piece.blank;
        }
        if (current_has_content)
            expected.push_back(current);
        // The trace prints the whole generated file so a failing round can be reproduced.
        // ASSERT_EQ stops at the first mismatching round.
        SCOPED_TRACE(file);
        ASSERT_EQ(pipeline::split_mbox(file), expected);
    }
}

TEST(MboxCutting, CrlfFileGivesTheSameMessages)
{
    std::string file = fixture("sent.mbox");
    auto lf = pipeline::split_mbox(file);
    // Adding CRs to the fixture must not change a single cut text, since CRLF is normalised to LF.
    EXPECT_EQ(pipeline::split_mbox(with_crlf(file)), lf);
    auto a = pipeline::parse_mbox(file);
    auto b = pipeline::parse_mbox(with_crlf(file));
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Ids are not compared between the two parses: copying the id across lets operator== check
        // every other field.
        b[i].id = a[i].id;
        EXPECT_EQ(a[i], b[i]) << i;
    }
}

// Relies on a Linux /proc file, whose reported size does not match its content.
TEST(MboxImport, ReadsFilesWhoseSizeIsNotKnownAhead)
{
    // /proc files announce a size of 0: the read grows its buffer until the end.
    auto bytes = pipeline::read_mbox_file("/proc/self/status");
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(bytes->starts_with("Name:"));
    EXPECT_NE(bytes->find("VmRSS"), std::string::npos);
}

TEST(MboxImport, RecordsOfARealisticFile)
{
    // The fixture has stray text before its first separator, so three records are expected, not
    // four.
    auto emails = pipeline::parse_mbox(fixture("sent.mbox"));
    struct Expected {
        char const* from;
        std::vector<std::string> to;
        std::vector<std::string> cc;
        char const* subject;
        char const* date;
        char const* body;
        char const* message_id;
    };
    // The stray text before the first separator is rejected by the parser; the Latin-1
    // message is read in its own charset without spoiling the others.
    Expected const kExpected[] = {
        { "ann@example.org", { "bob@example.org", "carol@example.org" }, { "dave@example.org" }, "Quarterly plan",
            "2025-04-01T09:05:03+02:00", "Hi Bob,\n\nthe plan is attached.\nFrom now on we meet on Mondays.\n\nAnn\n\n",
            "plan-1@example.org" },
        { "ann@example.org", { "team@example.org" }, {}, "Caf\u00E9 r\u00E9sum\u00E9", "2025-04-02T10:00:00Z",
            "Cr\u00E8me br\u00FBl\u00E9e for everyone.\n>From the kitchen.\n\n", "latin1@example.org" },
        { "ann@example.org", {}, {}, "HTML only", "2025-04-03T08:30:00-07:00", "Hello\n\nfirst\nsecond",
            "html@example.org" },
    };
    ASSERT_EQ(emails.size(), std::size(kExpected));
    for (std::size_t i = 0; i < emails.size(); ++i) {
        SCOPED_TRACE(i);
        auto const& email = emails[i];
        auto const& expected = kExpected[i];
        EXPECT_EQ(email.from, expected.from);
        EXPECT_EQ(email.to, expected.to);
        EXPECT_EQ(email.cc, expected.cc);
        EXPECT_EQ(email.subject, expected.subject);
        EXPECT_EQ(email.date, expected.date);
        EXPECT_EQ(email.body, expected.body);
        EXPECT_EQ(email.message_id, expected.message_id);
        // Only the length of the id is pinned; its value differs from record to record.
        EXPECT_EQ(email.id.size(), 36u);
    }
}

TEST(MboxImport, ConsumingTheFileGivesTheSameRecords)
{
    // Some tens of megabytes, so that the pages behind the messages read are given back many
    // times; messages of all sizes, CRLF and LF ones, a ">From " line and a body "From " line
    // after text, which separators must not be confused by once earlier pages read as zeros.
    std::string file;
    // Builds at least 40 MiB (40 << 20 bytes). Every third message uses CRLF. The 'x' line is (i %
    // 7) * 90001 bytes long, so sizes run from 0 up to 6 * 90001 = 540006.
    for (int i = 0; file.size() < (std::size_t { 40 } << 20); ++i) {
        std::string eol = i % 3 == 0 ? "\r\n" : "\n";
        file += "From ann@example.org Tue Apr  1 09:05:03 2025" + eol;
        file += "From: Ann <ann@example.org>" + eol + "Subject: m" + std::to_string(i) + eol + eol;
        file += "Hello." + eol + ">From the notes." + eol + "a line" + eol + "From here on, text." + eol;
        file += std::string(static_cast<std::size_t>(i % 7) * 90001, 'x') + eol + eol;
    }
    // The copying parse runs first because parse_mbox_consuming takes the string by move. After
    // that call, `file` must not be read again.
    auto expected = pipeline::parse_mbox(file);
    auto consumed = pipeline::parse_mbox_consuming(std::move(file));
    ASSERT_EQ(consumed.size(), expected.size());
    for (std::size_t i = 0; i < consumed.size(); ++i) {
        // Ids are not compared here either; the id copy makes operator== compare the other fields
        // only.
        consumed[i].id = expected[i].id;
        ASSERT_EQ(consumed[i], expected[i]) << i;
    }
}
