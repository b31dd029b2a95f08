// Modified UTF-7 mailbox names (RFC 3501 §5.1.3) decoded for people to read.

#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "pipeline/imap/mailbox_name.hpp"

using pipeline::imap::decode_mailbox_name;

// Each case runs under SCOPED_TRACE, so a failed expectation reports the name of its case rather
// than only the loop position.
TEST(MailboxName, DecodesModifiedUtf7)
{
    // One row of the table: `name` labels the row, `wire` is the raw mailbox name as sent, and
    // `decoded` is the UTF-8 text expected back.
    struct Case {
        char const* name;
        std::string_view wire;
        char const* decoded; // nullptr: not modified UTF-7
    };
    // Accepted forms are plain ASCII, shifted runs, "&-" for a literal ampersand, a comma inside a
    // run, surrogate pairs and the empty name. Rejected forms are an unterminated run, a letter
    // outside the alphabet, leftover bits set, a run too short for one unit, unpaired surrogates,
    // raw 8-bit bytes and control characters.
    constexpr Case kCases[] = {
        { "ascii", "[Gmail]/Sent Mail", "[Gmail]/Sent Mail" },
        { "outlook french", "&AMk-l&AOk-ments envoy&AOk-s", "\xc3\x89l\xc3\xa9ments envoy\xc3\xa9s" },
        { "rfc 3501 example, with the comma for a slash", "~peter/mail/&U,BTFw-/&ZeVnLIqe-",
            "~peter/mail/\xe5\x8f\xb0\xe5\x8c\x97/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e" },
        { "ampersand", "Tom &- Jerry", "Tom & Jerry" },
        { "surrogate pair", "&2D3eAA-", "\xf0\x9f\x98\x80" },
        { "empty", "", "" },
        { "unterminated run", "&AMk", nullptr },
        { "letter outside the alphabet", "&AM/-", nullptr },
        { "spare bits set", "&AMl-", nullptr },
        { "run too short for one unit", "&AM-", nullptr },
        { "lone high surrogate", "&2D0-", nullptr },
        { "lone low surrogate", "&3gA-", nullptr },
        { "8-bit byte", "Envoy\xc3\xa9s", nullptr },
        { "control character", "a\tb", nullptr },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode_mailbox_name(c.wire);
        // A rejected name must give std::nullopt, not an empty string, so the "empty" row (decoded
        // "") is told apart from a failure.
        if (!c.decoded) {
            EXPECT_EQ(decoded, std::nullopt);
        } else {
            // Comparing against a wrapped optional checks both that a value is present and what it
            // contains.
            EXPECT_EQ(decoded, std::optional<std::string>(c.decoded));
        }
    }
}
