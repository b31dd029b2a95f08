#include "pipeline/mime/outline.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "pipeline/mime/line_search.hpp"

namespace pipeline {

namespace {

bool equals_ci(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
        if (x != y)
            return false;
    }
    return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool only_blanks(std::string_view text)
{
    for (char c : text) {
        if (!is_blank(c))
            return false;
    }
    return true;
}

// A MIME token byte: printable ASCII but the specials.
bool is_token_byte(char c)
{
    auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7F && std::strchr("()<>@,;:\\\"/[]?=", c) == nullptr;
}

// The line at `at` without its "\n", and where the next one starts; a last line without "\n"
// runs to the end.
struct Line {
    std::string_view text;
    std::size_t start;
    std::size_t next;
    bool ended; // by a "\n"
};

Line line_at(std::string_view text, std::size_t at)
{
    auto const* newline = static_cast<char const*>(std::memchr(text.data() + at, '\n', text.size() - at));
    std::size_t end = newline ? static_cast<std::size_t>(newline - text.data()) : text.size();
    return { text.substr(at, end - at), at, newline ? end + 1 : text.size(), newline != nullptr };
}

// What a line is to the multiparts open around it (innermost last).
enum class Mark : std::uint8_t {
    Content,
    Next,  // "--boundary" of the innermost
    Close, // "--boundary--" of the innermost
    Unsure, // begins like a boundary of an open multipart, and is not plainly one
};

Mark mark_of(std::string_view line, std::vector<std::string_view> const& open)
{
    if (open.empty() || line.size() < 2 || line[0] != '-' || line[1] != '-')
        return Mark::Content;
    std::string_view rest = line.substr(2);
    std::string_view inner = open.back();
    if (rest.starts_with(inner)) {
        std::string_view tail = rest.substr(inner.size());
        if (only_blanks(tail))
            return Mark::Next;
        if (tail.starts_with("--") && only_blanks(tail.substr(2)))
            return Mark::Close;
    }
    for (std::string_view boundary : open) {
        if (rest.starts_with(boundary))
            return Mark::Unsure;
    }
    return Mark::Content;
}

// The first line from `at` on that is not content; Content when the text ends first.
struct Stop {
    Mark mark = Mark::Content;
    std::size_t start = 0; // of the line
    std::size_t next = 0;  // after it
};

// Where a header block ended: after its blank line (mark Content), or at a boundary line of
// the innermost open multipart that follows a header without a blank line between them, as
// GMime reads it: the part's content is then empty.
struct BlockEnd {
    Mark mark = Mark::Content;
    std::size_t start = 0; // of the boundary line
    std::size_t next = 0;  // where the content or the next part begins
};

// A header block of clean lines: `visit(name, raw)` for each field, and where it ended; nothing
// when a line is not plainly a header line or the block ends otherwise. A line that begins with
// "--" is no header here: GMime takes one for a header, skips it or ends the block, by whether
// it is a boundary line and where it stands.
template<class Visit>
std::optional<BlockEnd> read_header_block(std::string_view text, std::size_t at,
    std::vector<std::string_view> const& open, Visit&& visit)
{
    std::string_view name;
    std::size_t value_start = 0;
    bool open_field = false;
    while (at < text.size()) {
        Line line = line_at(text, at);
        if (!line.ended)
            return std::nullopt;
        if (line.text.empty()) {
            if (open_field && !visit(name, text.substr(value_start, line.start - value_start)))
                return std::nullopt;
            return BlockEnd { Mark::Content, line.start, line.next };
        }
        if (std::memchr(line.text.data(), '\r', line.text.size()) || std::memchr(line.text.data(), '\0', line.text.size()))
            return std::nullopt;
        if (is_blank(line.text.front())) {
            if (!open_field)
                return std::nullopt;
            at = line.next;
            continue;
        }
        if (line.text.starts_with("--")) {
            Mark mark = mark_of(line.text, open);
            if (!open_field || (mark != Mark::Next && mark != Mark::Close))
                return std::nullopt;
            if (!visit(name, text.substr(value_start, line.start - value_start)))
                return std::nullopt;
            return BlockEnd { mark, line.start, line.next };
        }
        if (open_field && !visit(name, text.substr(value_start, line.start - value_start)))
            return std::nullopt;
        std::size_t colon = line.text.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return std::nullopt;
        name = line.text.substr(0, colon);
        for (char c : name) {
            if (c <= ' ' || c > '~')
                return std::nullopt;
        }
        value_start = line.start + colon + 1;
        open_field = true;
        at = line.next;
    }
    return std::nullopt;
}

// A Content-Type ("type/subtype; name=value ...") or Content-Disposition ("type; ...") value
// of the plain form: token parameters or quoted ones without escapes, encoded words or
// non-ASCII bytes, none of them continued (RFC 2231) and none of those read here repeated.
struct ContentValue {
    std::string_view type;
    std::string_view subtype;
    std::string_view charset;
    std::string_view boundary;
    std::string_view format; // format and delsp of text/plain (RFC 3676)
    std::string_view delsp;
    bool has_charset = false;
    bool has_boundary = false;
    bool has_format = false;
    bool has_delsp = false;
};

class ValueReader {
public:
    explicit ValueReader(std::string_view text)
        : m_text(text)
    {
    }

    void skip_space()
    {
        while (m_at < m_text.size() && (is_blank(m_text[m_at]) || m_text[m_at] == '\n'))
            ++m_at;
    }

    bool at_end() const { return m_at >= m_text.size(); }

    bool take(char c)
    {
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }

    std::string_view token()
    {
        std::size_t start = m_at;
        while (m_at < m_text.size() && is_token_byte(m_text[m_at]))
            ++m_at;
        return m_text.substr(start, m_at - start);
    }

    // A quoted string's inside; nothing when it is not of the plain form (ASCII without escapes
    // or blanks at its ends).
    std::optional<std::string_view> quoted()
    {
        std::size_t start = m_at;
        while (m_at < m_text.size() && m_text[m_at] != '"') {
            auto byte = static_cast<unsigned char>(m_text[m_at]);
            if (byte < 0x20 || byte > 0x7E || byte == '\\')
                return std::nullopt;
            ++m_at;
        }
        if (m_at >= m_text.size())
            return std::nullopt;
        std::string_view inside = m_text.substr(start, m_at - start);
        ++m_at;
        if (!inside.empty() && (is_blank(inside.front()) || is_blank(inside.back())))
            return std::nullopt; // whether blanks at the ends count is not plain
        return inside;
    }

private:
    std::string_view m_text;
    std::size_t m_at = 0;
};

std::optional<ContentValue> read_content_value(std::string_view raw, bool with_subtype)
{
    ContentValue value;
    ValueReader reader(raw);
    reader.skip_space();
    value.type = reader.token();
    if (value.type.empty())
        return std::nullopt;
    if (with_subtype) {
        if (!reader.take('/'))
            return std::nullopt;
        value.subtype = reader.token();
        if (value.subtype.empty())
            return std::nullopt;
    }
    for (;;) {
        reader.skip_space();
        if (reader.at_end())
            return value;
        if (!reader.take(';'))
            return std::nullopt;
        reader.skip_space();
        std::string_view name = reader.token();
        if (name.empty() || name.find('*') != std::string_view::npos || !reader.take('='))
            return std::nullopt;
        std::string_view parameter;
        if (reader.take('"')) {
            auto inside = reader.quoted();
            if (!inside)
                return std::nullopt;
            parameter = *inside;
        } else {
            parameter = reader.token();
            if (parameter.empty())
                return std::nullopt;
        }
        if (parameter.find("=?") != std::string_view::npos)
            return std::nullopt;
        if (equals_ci(name, "charset")) {
            if (value.has_charset)
                return std::nullopt;
            value.has_charset = true;
            value.charset = parameter;
        } else if (equals_ci(name, "boundary")) {
            if (value.has_boundary)
                return std::nullopt;
            value.has_boundary = true;
            value.boundary = parameter;
        } else if (equals_ci(name, "format")) {
            if (value.has_format)
                return std::nullopt;
            value.has_format = true;
            value.format = parameter;
        } else if (equals_ci(name, "delsp")) {
            if (value.has_delsp)
                return std::nullopt;
            value.has_delsp = true;
            value.delsp = parameter;
        }
    }
}

std::optional<TransferEncoding> read_transfer_encoding(std::string_view raw)
{
    ValueReader reader(raw);
    reader.skip_space();
    std::string_view name = reader.token();
    reader.skip_space();
    if (!reader.at_end())
        return std::nullopt;
    if (equals_ci(name, "7bit") || equals_ci(name, "8bit") || equals_ci(name, "binary"))
        return TransferEncoding::Identity;
    if (equals_ci(name, "quoted-printable"))
        return TransferEncoding::QuotedPrintable;
    if (equals_ci(name, "base64"))
        return TransferEncoding::Base64;
    return std::nullopt;
}

Stop scan_to_mark(std::string_view text, std::size_t at, std::vector<std::string_view> const& open)
{
    if (open.empty())
        return { Mark::Content, text.size(), text.size() };
    // Only a line that begins with "--" can be a boundary: from one such line to the next.
    while (at < text.size()) {
        if (text[at] == '-') {
            Line line = line_at(text, at);
            if (Mark mark = mark_of(line.text, open); mark != Mark::Content)
                return { mark, line.start, line.next };
        }
        std::size_t found = find_newline_before(text, at, "--");
        if (found == std::string_view::npos)
            break;
        at = found + 1;
    }
    return { Mark::Content, text.size(), text.size() };
}

constexpr int kMaxDepth = 16;

struct PartHeaders {
    std::optional<ContentValue> type;
    std::optional<std::string_view> encoding;
    std::optional<std::string_view> disposition;
};

class OutlineReader {
public:
    explicit OutlineReader(std::string_view text)
        : m_text(text)
    {
    }

    std::optional<MessageOutline> read()
    {
        std::optional<Stop> end = entity(0, 0);
        if (!end || end->mark != Mark::Content)
            return std::nullopt;
        if (!m_body && m_html)
            m_body = m_html;
        m_outline.body = m_body;
        return m_outline;
    }

private:
    // One entity (the message, or a part) from its header block on: where it ended, which is
    // the boundary line after it, or the end of the text.
    std::optional<Stop> entity(std::size_t at, int depth)
    {
        if (depth > kMaxDepth)
            return std::nullopt;
        bool top = depth == 0;
        PartHeaders headers;
        auto keep = [&](MessageOutline::Header& field, std::string_view raw) {
            if (!field.present)
                field = { raw, true };
        };
        auto block = read_header_block(m_text, at, m_open, [&](std::string_view name, std::string_view raw) {
            if (equals_ci(name, "Content-Type")) {
                if (headers.type) // the first counts at the top; a part's repeat is not read here
                    return top;
                headers.type = read_content_value(raw, true);
                return headers.type.has_value();
            } else if (equals_ci(name, "Content-Transfer-Encoding")) {
                if (headers.encoding)
                    return top;
                headers.encoding = raw;
            } else if (equals_ci(name, "Content-Disposition")) {
                if (headers.disposition)
                    return false;
                headers.disposition = raw;
            } else if (top) {
                if (equals_ci(name, "From"))
                    keep(m_outline.from, raw);
                else if (equals_ci(name, "To"))
                    keep(m_outline.to, raw);
                else if (equals_ci(name, "Cc"))
                    keep(m_outline.cc, raw);
                else if (equals_ci(name, "Subject"))
                    keep(m_outline.subject, raw);
                else if (equals_ci(name, "Date"))
                    keep(m_outline.date, raw);
                else if (equals_ci(name, "Message-ID"))
                    keep(m_outline.message_id, raw);
            }
            return true;
        });
        if (!block)
            return std::nullopt;
        // The top-level header block must hold a header: GMime takes no message without one.
        if (top && block->next == 1)
            return std::nullopt;
        std::size_t body_start = block->next;

        ContentValue type;
        if (headers.type) {
            type = *headers.type;
        } else {
            type.type = "text";
            type.subtype = "plain";
        }
        TransferEncoding encoding = TransferEncoding::Identity;
        if (headers.encoding) {
            auto read = read_transfer_encoding(*headers.encoding);
            if (!read)
                return std::nullopt;
            encoding = *read;
        }
        if (equals_ci(type.type, "message"))
            return std::nullopt;
        bool cut_short = block->mark != Mark::Content; // the part ended with its headers
        if (equals_ci(type.type, "multipart"))
            return cut_short ? std::nullopt : multipart(type, encoding, body_start, depth);

        Stop stop = cut_short ? Stop { block->mark, block->start, block->next } : scan_to_mark(m_text, body_start, m_open);
        if (stop.mark == Mark::Unsure)
            return std::nullopt;
        bool plain = equals_ci(type.type, "text") && equals_ci(type.subtype, "plain");
        bool html = equals_ci(type.type, "text") && equals_ci(type.subtype, "html");
        if ((plain && !m_body) || (html && !m_body && !m_html)) {
            bool attachment = false;
            if (headers.disposition) {
                auto disposition = read_content_value(*headers.disposition, false);
                if (!disposition)
                    return std::nullopt;
                attachment = equals_ci(disposition->type, "attachment");
            }
            if (!attachment) {
                // The line end before a boundary line belongs to the boundary.
                std::size_t end = stop.mark == Mark::Content ? m_text.size() : std::max(body_start, stop.start - 1);
                std::string_view content = cut_short ? std::string_view() : m_text.substr(body_start, end - body_start);
                MessageOutline::Body body { content, encoding, type.has_charset ? type.charset : std::string_view(),
                    type.format, type.delsp, html };
                (plain ? m_body : m_html) = body;
            }
        }
        return stop;
    }

    std::optional<Stop> multipart(ContentValue const& type, TransferEncoding encoding, std::size_t at, int depth)
    {
        if (equals_ci(type.subtype, "digest") || !type.has_boundary || type.boundary.empty()
            || encoding != TransferEncoding::Identity)
            return std::nullopt;
        m_open.push_back(type.boundary);
        Stop stop = scan_to_mark(m_text, at, m_open); // past the preface
        while (stop.mark == Mark::Next) {
            auto part = entity(stop.next, depth + 1);
            if (!part)
                return std::nullopt;
            stop = *part;
        }
        if (stop.mark != Mark::Close)
            return std::nullopt; // unsure, or never closed
        m_open.pop_back();
        // The epilogue, up to the enclosing multipart's next boundary line.
        Stop after = scan_to_mark(m_text, stop.next, m_open);
        if (after.mark == Mark::Unsure)
            return std::nullopt;
        return after;
    }

    std::string_view m_text;
    std::vector<std::string_view> m_open; // boundaries of the open multiparts, innermost last
    MessageOutline m_outline;
    std::optional<MessageOutline::Body> m_body;
    std::optional<MessageOutline::Body> m_html;
};

}

std::optional<MessageOutline> outline_common_message(std::string_view bytes)
{
    if (bytes.empty())
        return std::nullopt;
    return OutlineReader(bytes).read();
}

}
