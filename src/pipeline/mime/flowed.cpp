#include "pipeline/mime/flowed.hpp"

#include <glib.h>

namespace pipeline {

namespace {

bool equals_ci(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// One line of flowed text, taken apart (RFC 3676 4.5).
struct FlowedLine {
    std::string_view prefix; // the quote marks, and the stuffed blank after them
    std::string_view text;   // without quote marks and stuffing
    std::string_view end;    // "\n", "\r\n", or empty for a last line without one
    std::size_t depth = 0;
    bool soft = false;
    bool signature = false; // "-- ", which never flows
};

FlowedLine take_apart(std::string_view line, std::string_view end)
{
    FlowedLine taken;
    taken.end = end;
    while (taken.depth < line.size() && line[taken.depth] == '>')
        ++taken.depth;
    std::size_t start = taken.depth;
    bool stuffed = start < line.size() && line[start] == ' ';
    // Unquoted, the stuffed blank goes; quoted, it stays with the quote marks as written.
    taken.prefix = line.substr(0, taken.depth > 0 && stuffed ? start + 1 : start);
    taken.text = line.substr(stuffed ? start + 1 : start);
    taken.signature = taken.text == "-- ";
    taken.soft = !taken.signature && !taken.text.empty() && taken.text.back() == ' ';
    return taken;
}

}

Flowed flowed_form(std::string_view format, std::string_view delsp)
{
    if (!equals_ci(format, "flowed"))
        return Flowed::No;
    return equals_ci(delsp, "yes") ? Flowed::DeleteSpace : Flowed::KeepSpace;
}

std::string unflowed(std::string_view text, Flowed form)
{
    if (form == Flowed::No)
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    bool open = false; // the last line written was soft, its line end not yet written
    std::size_t open_depth = 0;
    std::string_view open_end;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t newline = text.find('\n', at);
        std::size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
        std::size_t content_end = newline == std::string_view::npos ? text.size() : newline;
        if (content_end > at && text[content_end - 1] == '\r')
            --content_end;
        FlowedLine line = take_apart(text.substr(at, content_end - at), text.substr(content_end, next - content_end));
        at = next;
        // A change of quote depth or a signature separator ends the paragraph: the soft line
        // before it stands as written.
        if (open && (line.depth != open_depth || line.signature)) {
            out += open_end;
            open = false;
        }
        if (open) {
            if (form == Flowed::DeleteSpace)
                out.pop_back();
        } else {
            out += line.prefix;
        }
        out += line.text;
        if (line.soft) {
            open = true;
            open_depth = line.depth;
            open_end = line.end;
        } else {
            out += line.end;
            open = false;
        }
    }
    if (open)
        out += open_end;
    return out;
}

}
