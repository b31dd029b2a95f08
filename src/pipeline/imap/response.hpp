#pragma once
// IMAP server responses (RFC 3501 §7, §9): framing of the byte stream into whole responses
// (lines joined by their literals), their kind (tagged, untagged, continuation), and the two
// untagged answers the client reads: LIST mailboxes, SEARCH numbers and FETCH message texts. Everything here
// takes untrusted bytes: malformed input gives an error text, never a crash, and nothing is
// reserved ahead of the bytes that actually arrive. No I/O of its own; not thread-safe.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expected.hpp"

namespace pipeline::imap {

// One response as framed: lines without their CRLF; a line that ends in a literal marker
// "{n}" (or a literal8 "~{n}", RFC 3516) is followed by literals[i], the n bytes that came after it.
//   `* 3 FETCH (RFC822 {12}` + 12 bytes + `)`  ->  lines {"* 3 FETCH (RFC822 {12}", ")"}, one literal
struct Frame {
    std::vector<std::string> lines;
    std::vector<std::string> literals;
};

// What one response may hold, so that a server cannot make the client's memory grow without
// end. A line (outside literals) carries at most a SEARCH answer: 16 MiB is two million
// seven-digit sequence numbers. A literal carries one message: the largest messages that mail
// services accept are around 150 MB, so 256 MiB is never reached by real mail. A whole
// response holds one literal's worth plus one line's worth.
inline constexpr std::size_t kMaxLineBytes = std::size_t { 16 } << 20;
inline constexpr std::uint64_t kMaxLiteralBytes = std::uint64_t { 256 } << 20;
inline constexpr std::uint64_t kMaxResponseBytes = kMaxLiteralBytes + kMaxLineBytes;
// A FETCH answer holds a literal per message part it carries, a handful; many small ones
// would cost more memory in bookkeeping than in bytes.
inline constexpr std::size_t kMaxLiteralsPerResponse = 10000;

// Reads bytes from `source` (which returns the count read, 0 at the end of the stream, or an
// error text) and cuts them into frames.
class FrameReader {
public:
    using Source = std::function<platform::Expected<std::size_t>(char* buffer, std::size_t size)>;

    explicit FrameReader(Source source);

    // The next whole response. Errors: the source's, "connection closed by the server",
    // "literal of N bytes, connection closed after M", "malformed literal length in ...", and
    // the caps above: "response line longer than N bytes", "literal of N bytes is larger than
    // the limit of M bytes", "response larger than N bytes", "response with more than N literals".
    platform::Expected<Frame> next();

private:
    platform::Expected<bool> fill();
    platform::Expected<std::string> read_line(bool& ended_at_start);
    platform::Expected<std::string> read_exact(std::uint64_t size);

    Source m_source;
    std::string m_buffer;
    std::size_t m_offset = 0;
};

// The declared length when `line` ends in "{n}" or "{n+}"; none when it does not; an error
// when the braces hold no number or one too large.
platform::Expected<std::optional<std::uint64_t>> literal_length(std::string_view line);

enum class ResponseKind {
    Untagged,     // "* ..."
    Continuation, // "+ ..."
    Tagged,       // "a1 OK ..."
};

enum class Status {
    Ok,
    No,
    Bad,
};

struct Tagged {
    std::string tag;
    Status status;
    std::string text; // what follows the status word, e.g. "[AUTHENTICATIONFAILED] Authentication failed."
};

ResponseKind response_kind(Frame const& frame);

// A tagged response's tag, status and text; an error when it has no OK, NO or BAD.
platform::Expected<Tagged> parse_tagged(Frame const& frame);

// The text of a continuation request ("+ dGVzdA==" -> "dGVzdA=="); empty when it has none.
std::string continuation_text(Frame const& frame);

// "NO", "BAD" or "OK" followed by the text, as a failure description.
std::string describe(Tagged const& tagged);

// The numbers of an untagged SEARCH response; none for any other response; an error when a
// SEARCH response holds something that is not a sequence number.
platform::Expected<std::optional<std::vector<std::uint32_t>>> parse_search(Frame const& frame);

struct ListedMailbox {
    std::string name;                    // as the server wrote it: modified UTF-7, e.g. "&AMk-l&AOk-ments envoy&AOk-s"
    std::vector<std::string> attributes; // e.g. "\\HasNoChildren", "\\Sent" (RFC 6154)
};

// An untagged LIST response (`* LIST (\Sent) "/" "Sent Items"`, the name quoted, as an atom or a
// literal); none for any other response; an error when it is malformed. Data after the name
// (RFC 5258 extended items) is passed over.
platform::Expected<std::optional<ListedMailbox>> parse_list(Frame frame);

// Whether the mailbox has the attribute, compared without regard to case: "\\Sent".
bool has_attribute(ListedMailbox const& mailbox, std::string_view attribute);

struct FetchedMessage {
    std::uint32_t sequence = 0;
    std::optional<std::string> text; // the RFC822 or BODY[] item; none for a FETCH without one (or NIL)
};

// An untagged FETCH response; none for any other response; an error when it is malformed.
// Takes the frame by value so that the message literal moves out instead of being copied.
platform::Expected<std::optional<FetchedMessage>> parse_fetch(Frame frame);

// Standard base64 (RFC 4648 §4) with padding, nothing else.
bool is_base64(std::string_view text);

}
