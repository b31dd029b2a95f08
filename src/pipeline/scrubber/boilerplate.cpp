#include "pipeline/scrubber/boilerplate.hpp"

#include <algorithm>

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

// A word of a signed name: an upper-case letter, then letters and marks, with inner apostrophes,
// hyphens or full stops ("O'Brien", "Jean-Luc", "J.").
bool is_name_word(std::string_view word)
{
    std::size_t at = 0;
    if (word.empty() || !text::is_uppercase(text::decode_code_point(word, at)))
        return false;
    while (at < word.size()) {
        char32_t c = text::decode_code_point(word, at);
        bool joiner = c == '\'' || c == U'\u2019' || c == '-' || c == '.';
        if (!(text::is_alphabetic(c) || text::is_mark_nonspacing(c) || joiner))
            return false;
    }
    return true;
}

bool is_letter_or_digit(char32_t c)
{
    return text::is_alphabetic(c) || text::is_numeric(c);
}

// What may follow a sign-off prefix on its line: punctuation and at most three name words or
// placeholders ("," / ", Ann Lee" / ", [PERSON_0]!"). A sentence ("Thanks, I will check.") is not
// a sign-off, and neither is a longer word that merely starts with the prefix.
bool is_signoff_rest(std::string_view rest)
{
    if (!rest.empty()) {
        std::size_t at = 0;
        if (is_letter_or_digit(text::decode_code_point(rest, at)))
            return false;
    }
    std::size_t names = 0;
    for (auto word : text::split_words(rest)) {
        // The word without the punctuation around it.
        std::size_t start = word.size(), end = 0;
        for (std::size_t at = 0; at < word.size();) {
            std::size_t here = at;
            char32_t c = text::decode_code_point(word, at);
            if (is_letter_or_digit(c) || c == '[' || c == ']') {
                start = std::min(start, here);
                end = at;
            }
        }
        if (start >= end)
            continue; // punctuation only
        std::string_view core = word.substr(start, end - start);
        bool placeholder = core.size() >= 2 && core.front() == '[' && core.back() == ']';
        if (!placeholder && !is_name_word(core))
            return false;
        if (++names > 3)
            return false;
    }
    return true;
}

// The byte length of the first `code_points` code points of `line`.
std::size_t head_bytes(std::string_view line, std::size_t code_points)
{
    std::size_t at = 0;
    for (std::size_t n = 0; n < code_points && at < line.size(); ++n)
        text::decode_code_point(line, at);
    return at;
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

std::optional<std::size_t> find_signoff_line(std::string_view text)
{
    std::size_t longest = 0;
    for (auto prefix : kSignoffPrefixes)
        longest = std::max(longest, prefix.size());
    for (auto line : text::split_lines(text)) {
        std::string_view start = text::trim_start(line);
        std::string head = lower_head(start, longest);
        for (auto prefix : kSignoffPrefixes) {
            if (!std::string_view(head).starts_with(prefix))
                continue;
            // Every prefix is ASCII and a code point that lowers into it lowers to one ASCII
            // letter, so the prefix spans as many code points of the line as it has bytes.
            if (is_signoff_rest(start.substr(head_bytes(start, prefix.size()))))
                return offset_in(text, line);
            break;
        }
    }
    return std::nullopt;
}

std::string strip_boilerplate(std::string_view text)
{
    std::size_t cut = text.size();
    if (auto signoff = find_signoff_line(text))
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
