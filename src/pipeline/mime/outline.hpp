#pragma once
// The outline of a message of a common shape, read in one pass over its bytes without GMime's
// object tree: the raw values of the headers a record needs, and where its body text lies.
// Building GMime's objects for every header, part, parameter and stream is most of the cost
// of an mbox import; most mail has a plain shape that is read here to the same result.
//
// Read here: header blocks of well-formed "Name: value" lines (folded or not); leaf parts of
// any type but message/*; multiparts (not digest) with a simple boundary, nested, each ended
// by its closing line; Content-Type and Content-Disposition with token or plain quoted
// parameters; the transfer encodings 7bit, 8bit, binary, quoted-printable and base64.
// Anything else gives nothing, and the caller parses the message with GMime: a header line
// without a colon, a CR or NUL in a header block, blanks before a colon, a header line that
// begins with "--", a line that only begins like a boundary, a multipart that never closes, a
// parameter that is encoded, continued, escaped or repeated, a repeated part header.
//
// What GMime does and the outline repeats: a header's raw value is everything after the
// colon up to and with the line end of its last folded line; the first Content-Type and
// Content-Transfer-Encoding of the message count (later ones are dropped before GMime parses
// it); a part's content ends before the line end that precedes the boundary line; a top-level
// body runs to the end of the text; a boundary line may carry blanks after it; a boundary line
// right after a part's headers, without a blank line between them, ends the part, whose
// content is then empty (also when the boundary holds a ":" and the line looks like a header).

#include <cstdint>
#include <optional>
#include <string_view>

namespace pipeline {

enum class TransferEncoding : std::uint8_t {
    Identity, // none given, 7bit, 8bit or binary
    QuotedPrintable,
    Base64,
};

struct MessageOutline {
    // The first header of each name; null data when there is none.
    struct Header {
        std::string_view raw;
        bool present = false;
    };
    Header from, to, cc, subject, date, message_id;

    // The first text/plain part that is not an attachment, else the first such text/html one.
    struct Body {
        std::string_view content; // still in its transfer encoding
        TransferEncoding encoding = TransferEncoding::Identity;
        std::string_view charset; // empty: none given
        std::string_view format;  // the format and delsp parameters (RFC 3676); empty: none
        std::string_view delsp;
        bool html = false;
    };
    std::optional<Body> body;
};

// Nothing when the message is not of a shape read here (also the empty text).
std::optional<MessageOutline> outline_common_message(std::string_view bytes);

}
