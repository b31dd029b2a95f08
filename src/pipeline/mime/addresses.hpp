#pragma once
// Address entries of one address header (From, To, Cc), read from its raw value: folded,
// possibly with encoded words or 8-bit bytes. Runs of encoded words are joined first (see
// encoded_words.hpp), so that GMime decodes each name whole.
//
// GMime reads the entries, but drops the ones that have a display name and no address
// ("To: Only Name, ann@x.org" gives only ann@x.org). The header is therefore also cut into
// its top-level entries here, each read on its own, and an entry that GMime gives nothing for
// is kept as a name alone; so is a lone encoded word or quoted string without "@" outside
// angle brackets, which GMime takes for an address without domain ("=?UTF-8?Q?J=C3=B6rg?=",
// "\"Only Name\""). A local part alone ("MAILER-DAEMON", "root") is an address, as local mail
// writes it. 8-bit bytes are read as UTF-8 where they are, else as windows-1252. A name
// followed by an address without angle brackets ("Big Bug bb@bug.com"), which GMime reads as
// nothing, gives both. Where GMime reads several entries as one ("Doe, Ann <a@x.org>", an
// unquoted comma in a name), its reading of the whole header is taken as it is.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _GMimeMessage; // GMime's message, declared in <gmime/gmime-message.h>

namespace pipeline {

// An empty text stands for an absent name or address. Both are valid UTF-8.
struct AddressEntry {
    std::string name;
    std::string address;

    bool operator==(AddressEntry const&) const = default;
};

// The entries in header order; the members of groups take the place of their group, and a
// group without members adds nothing.
std::vector<AddressEntry> read_address_entries(std::string_view raw_value);

enum class AddressHeader : std::uint8_t {
    From,
    To,
    Cc,
};

// The entries of a raw address header of the plain form, read without GMime; nothing when the
// header is not of that form, and read_address_entries must read it. The plain form is a
// list of "local@domain", "Name <local@domain>" and "\"Quoted, Name\" <local@domain>" entries
// (ASCII, dot-atoms, no IDN domain, no comments, no escapes), and groups of them; names are
// atoms separated by single blanks. Without `names`, the names are not read (and may hold
// encoded words); the entries then have only addresses. Where it gives entries, they are the
// entries read_address_entries gives, and those GMime gives for the header within a message.
std::optional<std::vector<AddressEntry>> plain_address_entries(std::string_view raw_value, bool names);

// The entries of the first header of that name in a parsed message; later ones are not read,
// as most mail readers do.
std::vector<AddressEntry> message_address_entries(_GMimeMessage* message, AddressHeader header);

// The top-level entries of a raw address header as written, groups opened: commas inside
// quotes, comments and angle brackets do not cut. Empty entries are left out.
std::vector<std::string_view> cut_address_entries(std::string_view raw_value);

}
