#pragma once
// Repeated headers: the first one counts, as in most mail readers. GMime keeps the last of a
// repeated Subject, Date, Message-ID or Content-Type, and joins repeated address headers; so
// these are read from the header list here, and a repeated top-level Content-Type or
// Content-Transfer-Encoding is dropped before GMime parses the message (a text/plain after a
// multipart/mixed would make the multipart's raw source the body).

#include <optional>
#include <string>
#include <string_view>

struct _GMimeMessage; // GMime's message, declared in <gmime/gmime-message.h>
struct _GMimeObject;

namespace pipeline {

struct RawHeader {
    char const* value = nullptr; // the first header's raw value (folded, undecoded); null: none
    bool repeated = false;       // a later header has the same name
};

// Names compare without regard to case. The value belongs to the message.
RawHeader first_raw_header(_GMimeMessage* message, char const* name);

// The bytes GMime parses: `bytes` itself, or a copy in `scratch` without the second and later
// top-level Content-Type and Content-Transfer-Encoding headers (folded lines included), also
// those after a line that is not a header (GMime reads on past such a line). A boundary line
// of the top-level multipart within the header block ends the block: a blank line is put
// before it, so that the parts stay parts instead of turning into headers and body text.
std::string_view without_repeated_content_headers(std::string_view bytes, std::string& scratch);

// A part whose Content-Type GMime cannot read ("text; charset=us-ascii", no subtype) is
// application/octet-stream to GMime; RFC 2045 reads such a part as text/plain, as other readers
// do. For such a part, the charset its value names (empty when none); nothing for any other.
std::optional<std::string> unreadable_type_charset(_GMimeObject* part);

// The identifier of a Message-ID value, without angle brackets, folding, blanks or comments;
// the value is cut at nothing but its closing ">", so an identifier with several "@" stays
// whole; a quoted local part keeps its blanks.
//   "<1234 @ local(blah) .machine .example>"  ->  "1234@local.machine.example"
//   "<\"a b\"@example.org>"  ->  "\"a b\"@example.org"
//   " <a@b@example.org>"  ->  "a@b@example.org"      " bare@x.org (c)"  ->  "bare@x.org"
std::string message_id_text(std::string_view raw_value);

}
