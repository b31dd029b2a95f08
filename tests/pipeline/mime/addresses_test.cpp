/*
 * Tests the readers of address headers. cut_address_entries splits a raw header value into
 * string_view entries at commas outside quotes, comments and angle brackets, replacing each group
 * with its members. read_address_entries turns a value into name/address pairs, decoding encoded
 * words, folding and 8-bit text. plain_address_entries may decline input by returning nullopt;
 * whenever it does return, its result must match read_address_entries. Tables pin each behaviour,
 * and seeded random lists check that agreement across mixed input.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/mime/addresses.hpp"

using pipeline::AddressEntry;

TEST(AddressEntries, CutAtTopLevelCommasWithGroupsOpened)
{
    struct Case {
        char const* name;
        char const* raw;
        std::vector<std::string_view> entries;
    };
    // Entries keep their leading spaces, and a group loses its "Team:" and ";" but keeps its
    // members. Empty entries and trailing folded white space produce nothing. An unterminated
    // quote leaves the rest of the value as one entry.
    Case const kCases[] = {
        { "plain list", " a@x, b@y", { " a@x", " b@y" } },
        { "comma in quotes", R"("Doe, Ann" <a@x>, b@y)", { R"("Doe, Ann" <a@x>)", " b@y" } },
        { "escaped quote", R"("A \", B" <a@x>)", { R"("A \", B" <a@x>)" } },
        { "comma in a comment", "a@x (Ann, the boss), b@y", { "a@x (Ann, the boss)", " b@y" } },
        { "nested comment", "a@x (c (d, e) f), b@y", { "a@x (c (d, e) f)", " b@y" } },
        { "comma in angle brackets", "Ann <a,b@x>, c@y", { "Ann <a,b@x>", " c@y" } },
        { "group members", "Team: a@x, b@y;, c@z", { " a@x", " b@y", " c@z" } },
        { "empty group", "Nobody:;, c@z", { " c@z" } },
        { "empty entries", ", ,a@x,,\r\n ", { "a@x" } },
        { "unterminated quote", "\"Ann, a@x", { "\"Ann, a@x" } },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pipeline::cut_address_entries(c.raw), c.entries);
    }
}

TEST(AddressEntries, NamesWithoutAddressAreKept)
{
    struct Case {
        char const* name;
        char const* raw;
        std::vector<AddressEntry> entries;
    };
    // An empty address marks a name-only entry, and an empty name marks a bare address. A single
    // word without "@" is read as a local address, while two or more words form a name. A word
    // after a bare address turns the whole entry into a name.
    Case const kCases[] = {
        { "name and address", " Ann Example <ann@x.org>", { { "Ann Example", "ann@x.org" } } },
        { "name alone", " Only Name", { { "Only Name", "" } } },
        { "name alone between addresses", " a@x, Only Name, b@y", { { "", "a@x" }, { "Only Name", "" }, { "", "b@y" } } },
        { "quoted name with empty brackets", R"( "Doe, Ann" <>)", { { "Doe, Ann", "" } } },
        { "empty brackets alone", " <>", { { "", "" } } },
        { "encoded name alone", " =?UTF-8?Q?J=C3=B6rg_M=C3=BCller?=", { { "J\u00F6rg M\u00FCller", "" } } },
        { "folded name alone", " Only\r\n\tName", { { "Only Name", "" } } },
        { "name alone in a group", " Team: Only Name, a@x;", { { "Only Name", "" }, { "", "a@x" } } },
        { "comment only is no entry", " a@x, (nobody)", { { "", "a@x" } } },
        { "comment gives the name", " a@x (Ann)", { { "Ann", "a@x" } } },
        // GMime reads an unquoted comma in a name as part of the name; its reading stands.
        { "unquoted comma in a name", " Doe, Ann <a@x>", { { "Doe, Ann", "a@x" } } },
        { "8-bit name alone", " Jos\xc3\xa9 Garc\xc3\xad" "a", { { "Jos\u00E9 Garc\u00EDa", "" } } },
        { "quoted name alone", R"( "Quoted Only", a@x)", { { "Quoted Only", "" }, { "", "a@x" } } },
        // RFC 5322 local mail: a local part alone is an address; two words are a name.
        { "lone local part is an address", " root", { { "", "root" } } },
        { "local parts in a list", " MAILER-DAEMON, first.last, a@x", { { "", "MAILER-DAEMON" }, { "", "first.last" }, { "", "a@x" } } },
        { "name and address without brackets", " Big Bug bb@bug.com", { { "Big Bug", "bb@bug.com" } } },
        { "quoted name and address without brackets", R"( "Bug, Big" bb@bug.com (home))", { { "Bug, Big", "bb@bug.com" } } },
        { "8-bit bytes in an address without brackets", " Big a\xff@x.org", { { "Big", "a\u00FF@x.org" } } },
        { "windows-1252 name", " \x93" "Ann\x94 <a@x>", { { "\u201CAnn\u201D", "a@x" } } },
        { "latin-1 encoded name", " =?iso-8859-1?q?=93Ann=94?= <a@x>", { { "\u201CAnn\u201D", "a@x" } } },
        { "words after the address keep it a name", " Big bb@bug.com Bug", { { "Big bb@bug.com Bug", "" } } },
        { "encoded words joined in a name", " =?utf-8?b?QW5uIA==?= =?utf-8?b?RXhhbXBsZQ==?= <a@x>", { { "Ann Example", "a@x" } } },
        { "lone word in brackets is an address", " <root>", { { "", "root" } } },
        { "nothing", "   ", {} },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        auto entries = pipeline::read_address_entries(c.raw);
        // ASSERT_EQ on the count keeps the index loop below within both vectors.
        ASSERT_EQ(entries.size(), c.entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].name, c.entries[i].name) << i;
            EXPECT_EQ(entries[i].address, c.entries[i].address) << i;
        }
    }
}

namespace {

// The plain reader agrees with read_address_entries wherever it reads a header: whole
// entries with names, addresses alone without.
void expect_plain_agrees(std::string const& raw)
{
    auto full = pipeline::read_address_entries(raw);
    // With names requested, an accepted result must equal the full reader's vector entry for
    // entry, names included.
    if (auto with_names = pipeline::plain_address_entries(raw, true)) {
        EXPECT_EQ(*with_names, full) << raw;
    }
    // Without names, only the count and the addresses are compared. This result is checked on its
    // own, whatever the call with names returned.
    if (auto bare = pipeline::plain_address_entries(raw, false)) {
        ASSERT_EQ(bare->size(), full.size()) << raw;
        for (std::size_t i = 0; i < full.size(); ++i)
            EXPECT_EQ((*bare)[i].address, full[i].address) << raw;
    }
}

}

TEST(AddressEntries, PlainReaderAgreesWithTheFullOne)
{
    // `plain` says whether the reader with names accepts the value. The rejected rows cover
    // encoded words, doubled spaces, comments, a name alone, an "xn--" domain, an unquoted comma,
    // an escaped quote, a trailing comma, a name before an unbracketed address, doubled dots and
    // 8-bit bytes.
    struct Case {
        char const* raw;
        bool plain; // read by the plain reader with names
    };
    constexpr Case kCases[] = {
        { " a@x.org\n", true },
        { " Ann Example <ann@example.org>, two@example.com\n", true },
        { " \"Doe, Ann\" <a@x.org>,\n b@y.org\n", true },
        { " Team: c@x.net, \"D, E\" <d@x.net>;\n", true },
        { " undisclosed-recipients:;\n", true },
        { " \n", true },
        { " <a@x.org>\n", true },
        { " =?UTF-8?Q?J=C3=B6rg?= <j@x.de>\n", false },
        { " Ann  Two <a@x.org>\n", false },
        { " a@x.org (comment)\n", false },
        { " Only Name, a@x.org\n", false },
        { " a@xn--mnchen-3ya.de\n", false },
        { " Doe, Ann <a@x.org>\n", false },
        { " \"A \\\" B\" <a@x.org>\n", false },
        { " a@x.org,\n", false },
        { " Big Bug bb@bug.com\n", false },
        { " a.b@c.d-e.org\n", true },
        { " a..b@x.org\n", false },
        { " caf\xc3\xa9 <c@x.org>\n", false },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.raw);
        // Pins acceptance to the table first, then checks that accepted readings agree with the
        // full reader.
        EXPECT_EQ(pipeline::plain_address_entries(c.raw, true).has_value(), c.plain);
        expect_plain_agrees(c.raw);
    }
    // Lists put together from pieces that are plain and pieces that are not.
    constexpr char const* kPieces[] = { "a@x.org", "Ann <a@x.org>", "\"Doe, Ann\" <d@x.org>", "=?UTF-8?B?w7w=?= <u@x.de>",
        "Only Name", "<b@y.org>", "G: m@x.org, N <n@x.org>;", "E:;", "a@x", "x.y@sub.example.co.uk", "Bad <@x.org>",
        "\"Quoted\"", "A B C <abc@x.org>", "a@x.org (c)", "\"\" <e@x.org>", "\" Pad \" <p@x.org>", "Up <UP@X.ORG>", "a@-x.org",
        "N <a@x.org> trailing", "a@b@c.org", "Ü <u@x.org>" };
    constexpr char const* kCommas[] = { ", ", ",", ",\n ", " , ", ",\t" };
    // A fixed seed with the same generator step as the mbox test makes each run build the same
    // 2000 lists.
    std::uint64_t state = 2025;
    auto next = [&state] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<std::size_t>(state >> 33);
    };
    // Each list joins one to four pieces with varied separators, including a folded ",\n ", and
    // ends in "\n". Only agreement is checked here, because whether a mixed list is accepted is
    // not fixed.
    for (int i = 0; i < 2000; ++i) {
        std::string raw = " ";
        std::size_t count = 1 + next() % 4;
        for (std::size_t k = 0; k < count; ++k) {
            if (k > 0)
                raw += kCommas[next() % std::size(kCommas)];
            raw += kPieces[next() % std::size(kPieces)];
        }
        raw += "\n";
        expect_plain_agrees(raw);
    }
}
