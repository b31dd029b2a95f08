#include "pipeline/mime/headers.hpp"

#include <gmime/gmime.h>

#include <vector>

#include "pipeline/mime/structured_scan.hpp"
#include "platform/handles.hpp"
#include "platform/text.hpp"

namespace pipeline {

RawHeader first_raw_header(GMimeMessage* message, char const* name)
{
    RawHeader found;
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message)); // transfer none
    int count = g_mime_header_list_get_count(headers);
    for (int i = 0; i < count; ++i) {
        GMimeHeader* header = g_mime_header_list_get_header_at(headers, i); // transfer none
        char const* header_name = g_mime_header_get_name(header);
        if (!header_name || g_ascii_strcasecmp(header_name, name) != 0)
            continue;
        if (found.value) {
            found.repeated = true;
            break;
        }
        found.value = g_mime_header_get_raw_value(header);
        if (!found.value)
            found.value = "";
    }
    return found;
}

namespace {

void unref_content_type(GMimeContentType* type) { g_object_unref(type); }

bool is_continuation(std::string_view line)
{
    return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

// The field name of a header line ("Subject" of "Subject : x"), or empty when the line is
// not a header line. Blanks before the colon are allowed, as GMime allows them.
std::string_view field_name(std::string_view line)
{
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return {};
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.remove_suffix(1);
    for (char c : name) {
        if (c <= ' ' || c > '~')
            return {};
    }
    return name;
}

bool is_content_header(std::string_view name)
{
    auto equals = [&](std::string_view other) {
        return name.size() == other.size() && g_ascii_strncasecmp(name.data(), other.data(), name.size()) == 0;
    };
    return equals("Content-Type") || equals("Content-Transfer-Encoding");
}


// The boundary of a multipart Content-Type value; empty for any other.
std::string boundary_of(std::string_view raw_value)
{
    std::string value(raw_value);
    platform::CHandle<GMimeContentType, unref_content_type> type(g_mime_content_type_parse(nullptr, value.c_str()));
    if (!type || !g_mime_content_type_is_type(type.get(), "multipart", "*"))
        return {};
    char const* boundary = g_mime_content_type_get_parameter(type.get(), "boundary");
    return boundary ? boundary : "";
}

// "--boundary" or "--boundary--", with blanks after it, as GMime finds a boundary line.
bool is_boundary_line(std::string_view line, std::string_view boundary)
{
    if (!line.starts_with("--") || !line.substr(2).starts_with(boundary))
        return false;
    std::string_view tail = line.substr(2 + boundary.size());
    if (tail.starts_with("--"))
        tail.remove_prefix(2);
    return tail.find_first_not_of(" \t\r") == std::string_view::npos;
}

}

std::string_view without_repeated_content_headers(std::string_view bytes, std::string& scratch)
{
    // One pass over the header block: where the kept bytes end and the dropped ones begin.
    struct Span {
        std::size_t start;
        std::size_t end;
    };
    std::vector<Span> dropped;
    bool seen_type = false;
    bool seen_encoding = false;
    bool dropping = false;
    std::size_t type_start = 0; // of the first Content-Type's value
    std::size_t type_end = 0;
    bool in_type = false;
    std::string boundary;
    std::size_t block_end = std::string_view::npos; // where a blank line is put
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t newline = bytes.find('\n', at);
        std::size_t next = newline == std::string_view::npos ? bytes.size() : newline + 1;
        std::string_view line = bytes.substr(at, next - at);
        std::string_view content = line.substr(0, line.find_first_of("\r\n"));
        if (content.empty())
            break; // the blank line that ends the headers
        if (is_continuation(content)) {
            if (dropping)
                dropped.back().end = next;
            if (in_type)
                type_end = next;
            at = next;
            continue;
        }
        if (in_type) {
            in_type = false;
            boundary = boundary_of(bytes.substr(type_start, type_end - type_start));
        }
        if (!boundary.empty() && is_boundary_line(content, boundary)) {
            block_end = at;
            break;
        }
        dropping = false;
        // GMime reads on past a line that is not a header (and leaves it out).
        std::string_view name = field_name(content);
        if (!name.empty() && is_content_header(name)) {
            bool is_type = name.size() == std::string_view("Content-Type").size();
            bool& seen = is_type ? seen_type : seen_encoding;
            if (seen) {
                dropping = true;
                dropped.push_back({ at, next });
            } else if (is_type) {
                in_type = true;
                type_start = at + content.find(':') + 1;
                type_end = next;
            }
            seen = true;
        }
        at = next;
    }
    if (dropped.empty() && block_end == std::string_view::npos)
        return bytes;
    scratch.clear();
    scratch.reserve(bytes.size() + 1);
    std::size_t kept = 0;
    for (auto const& span : dropped) {
        scratch.append(bytes.substr(kept, span.start - kept));
        kept = span.end;
    }
    if (block_end != std::string_view::npos) {
        scratch.append(bytes.substr(kept, block_end - kept));
        scratch += '\n';
        kept = block_end;
    }
    scratch.append(bytes.substr(kept));
    return scratch;
}

std::optional<std::string> unreadable_type_charset(GMimeObject* part)
{
    GMimeContentType* type = g_mime_object_get_content_type(part); // transfer none
    if (!type || !g_mime_content_type_is_type(type, "application", "octet-stream"))
        return std::nullopt;
    char const* raw = g_mime_object_get_header(part, "Content-Type");
    if (!raw)
        return std::nullopt;
    std::string_view value(raw);
    std::size_t media_end = value.find(';');
    std::string_view media = value.substr(0, media_end);
    if (media.find('/') != std::string_view::npos)
        return std::nullopt; // a type GMime read, or one it took for application/octet-stream itself
    // The parameters read by GMime, behind a type it reads.
    std::string readable = "text/plain";
    if (media_end != std::string_view::npos)
        readable += value.substr(media_end);
    platform::CHandle<GMimeContentType, unref_content_type> parsed(g_mime_content_type_parse(nullptr, readable.c_str()));
    char const* charset = parsed ? g_mime_content_type_get_parameter(parsed.get(), "charset") : nullptr;
    return charset ? charset : "";
}

std::string message_id_text(std::string_view raw_value)
{
    std::string angle;
    std::string plain;
    bool angle_closed = false;
    bool in_angle = false;
    int comment_depth = 0; // within the brackets, where the scan sees no comments nor quotes
    bool in_quote = false;  // a quoted local part ("a b"@x), whose blanks belong to it
    bool escaped = false;
    scan_structured(raw_value, [&](std::size_t at, Lexical state) {
        char c = raw_value[at];
        bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        if (angle_closed)
            return;
        if (state == Lexical::Angle) {
            in_angle = true;
            if (in_quote) {
                angle += c;
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else if (c == '"')
                    in_quote = false;
            } else if (comment_depth > 0) {
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else
                    comment_depth += c == '(' ? 1 : c == ')' ? -1 : 0;
            } else if (c == '(') {
                comment_depth = 1;
            } else if (c == '"') {
                in_quote = true;
                angle += c;
            } else if (!blank) {
                angle += c;
            }
        } else if (state == Lexical::Delimiter && c == '<') {
            in_angle = true;
        } else if (state == Lexical::Delimiter && c == '>' && in_angle) {
            angle_closed = true;
        } else if ((state == Lexical::Plain || state == Lexical::Quoted) && !in_angle) {
            // A bare identifier ends at a blank after it.
            if (blank) {
                if (!plain.empty())
                    plain += ' ';
            } else {
                plain += c;
            }
        }
    });
    std::string id = in_angle ? angle : plain.substr(0, plain.find(' '));
    return platform::text::to_valid_utf8(id);
}

}
