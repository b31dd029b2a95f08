#include "pipeline/scrubber/boilerplate.hpp"

#include "platform/text.hpp"

namespace pipeline::scrubber {

namespace text = platform::text;

namespace {

std::size_t offset_in(std::string_view text, std::string_view line)
{
    return static_cast<std::size_t>(line.data() - text.data());
}

// Enough of the line, lower-cased, to compare with any prefix: every code point lowers to at
// least one, so the first code points decide the first bytes (the context-sensitive final sigma
// only ever yields a non-ASCII letter, which no prefix holds).
std::string lower_head(std::string_view line, std::size_t code_points)
{
    std::size_t at = 0;
    for (std::size_t n = 0; n < code_points && at < line.size(); ++n)
        text::decode_code_point(line, at);
    return text::to_lower_full(line.substr(0, at));
}

bool is_reply_header(std::string_view line)
{
    std::string_view start = text::trim_start(line);
    return start.starts_with("On ") && start.ends_with("wrote:");
}

bool is_forward_header(std::span<std::string_view const> lines, std::size_t i)
{
    if (!text::trim_start(lines[i]).starts_with("From:") || i + 3 >= lines.size())
        return false;
    std::string joined;
    for (std::size_t k = i + 1; k <= i + 3; ++k) {
        if (k > i + 1)
            joined += ' ';
        joined += text::to_lower_full(text::trim_start(lines[k]));
    }
    return joined.find("sent:") != std::string::npos && joined.find("to:") != std::string::npos
        && joined.find("subject:") != std::string::npos;
}

}

std::string_view cut_at_markers(std::string_view body)
{
    for (auto marker : kBodyCutMarkers) {
        if (auto found = body.find(marker); found != std::string_view::npos)
            body = body.substr(0, found);
    }
    return body;
}

std::optional<std::size_t> find_line_prefix_ci(std::string_view text, std::span<std::string_view const> prefixes)
{
    std::size_t longest = 0;
    for (auto prefix : prefixes)
        longest = std::max(longest, prefix.size());
    for (auto line : text::split_lines(text)) {
        std::string head = lower_head(text::trim_start(line), longest);
        for (auto prefix : prefixes)
            if (std::string_view(head).starts_with(prefix))
                return offset_in(text, line);
    }
    return std::nullopt;
}

std::string strip_boilerplate(std::string_view text)
{
    std::size_t cut = text.size();
    if (auto signoff = find_line_prefix_ci(text, kSignoffPrefixes))
        cut = *signoff;
    if (auto marker = text.substr(0, cut).find(kOriginalMessage); marker != std::string_view::npos)
        cut = marker;
    for (auto line : text::split_lines(text.substr(0, cut))) {
        if (is_reply_header(line)) {
            cut = offset_in(text, line);
            break;
        }
    }
    auto lines = text::split_lines(text.substr(0, cut));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (is_forward_header(lines, i)) {
            cut = offset_in(text, lines[i]);
            break;
        }
    }
    if (auto disclaimer = find_line_prefix_ci(text.substr(0, cut), kDisclaimerPrefixes))
        cut = *disclaimer;
    return std::string(text::trim(text.substr(0, cut)));
}

std::string drop_quoted_lines(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    bool first = true;
    for (auto line : text::split_lines(text)) {
        if (line.starts_with('>'))
            continue;
        if (!first)
            out += '\n';
        out.append(line);
        first = false;
    }
    return out;
}

std::string finish_body(std::string_view body)
{
    std::string_view cut = text::trim(cut_at_markers(body));
    std::string stripped = strip_boilerplate(cut);
    std::string unquoted = drop_quoted_lines(stripped);
    return std::string(text::trim(unquoted));
}

}
