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
        { "lone word is a name", " root", { { "root", "" } } },
        { "name and address without brackets", " Big Bug bb@bug.com", { { "Big Bug", "bb@bug.com" } } },
        { "quoted name and address without brackets", R"( "Bug, Big" bb@bug.com (home))", { { "Bug, Big", "bb@bug.com" } } },
        { "invalid bytes in an address without brackets", " Big a\xff@x.org", { { "Big", "a\uFFFD@x.org" } } },
        { "words after the address keep it a name", " Big bb@bug.com Bug", { { "Big bb@bug.com Bug", "" } } },
        { "encoded words joined in a name", " =?utf-8?b?QW5uIA==?= =?utf-8?b?RXhhbXBsZQ==?= <a@x>", { { "Ann Example", "a@x" } } },
        { "lone word in brackets is an address", " <root>", { { "", "root" } } },
        { "nothing", "   ", {} },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        auto entries = pipeline::read_address_entries(c.raw);
        ASSERT_EQ(entries.size(), c.entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].name, c.entries[i].name) << i;
            EXPECT_EQ(entries[i].address, c.entries[i].address) << i;
        }
    }
}
