#pragma once
// Mailbox names as IMAP writes them: modified UTF-7 (RFC 3501 §5.1.3). Printable US-ASCII
// stands for itself, "&-" for "&", and "&...-" holds UTF-16 in base64 with "," for "/":
//   "&AMk-l&AOk-ments envoy&AOk-s" -> "Éléments envoyés"
//   "~peter/mail/&U,BTFw-/&ZeVnLIqe-" -> "~peter/mail/台北/日本語"
// Names are sent back to the server as it wrote them; the decoded form is for people only.

#include <optional>
#include <string>
#include <string_view>

namespace pipeline::imap {

// The name in UTF-8; none when it is not valid modified UTF-7 (a byte outside printable
// US-ASCII, an unterminated or malformed "&" run, a lone surrogate).
std::optional<std::string> decode_mailbox_name(std::string_view name);

}
