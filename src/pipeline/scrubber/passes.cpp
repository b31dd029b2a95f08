#include "pipeline/scrubber/passes.hpp"

#include <optional>

#include "pipeline/scrubber/line_starts.hpp"
#include "platform/text.hpp"

namespace pipeline::scrubber {

namespace {

bool is_placeholder(std::string_view text)
{
    return !text.empty() && text.front() == '[' && text.back() == ']';
}

}

app::Result<std::string> apply_regex_replacement(std::string_view input, platform::regex::Regex const& pattern,
    std::string_view pattern_name, std::string_view replacement, std::string_view category,
    std::vector<PiiReplacement>& records, platform::regex::Utf8 utf8)
{
    std::string text(input);
    TRY(apply_regex_replacement_in_place(text, pattern, pattern_name, replacement, category, records, utf8));
    return text;
}

platform::Expected<void> for_each_match_in(std::string_view text, platform::regex::Regex const& pattern,
    std::vector<Region> const* regions, std::function<void(platform::regex::Match const&)> const& visit,
    platform::regex::Utf8 utf8)
{
    if (!regions)
        return pattern.for_each_match(text, visit, utf8);
    for (auto const& region : *regions) {
        auto done = pattern.for_each_match(text.substr(0, region.end), visit, utf8, region.start);
        if (!done)
            return done;
    }
    return {};
}

namespace {

// The storage a replaced text is built in: the text it replaces gives its own back for the next
// one, so a pass that changes a text allocates only when the text outgrows what came before.
std::string& spare_text()
{
    static thread_local std::string spare;
    return spare;
}

// Builds the replaced text from a text's matches, given in order; records each one.
class Replacement {
public:
    Replacement(std::string_view input, std::string_view replacement, std::string_view category,
        std::vector<PiiReplacement>& records, std::vector<platform::regex::Span>* replaced)
        : m_input(input)
        , m_replacement(replacement)
        , m_category(category)
        , m_records(records)
        , m_replaced(replaced)
        , m_out(spare_text())
    {
    }

    void add(platform::regex::Span span)
    {
        std::string_view matched = m_input.substr(span.start, span.end - span.start);
        if (is_placeholder(matched))
            return; // copied with the text around it
        m_records.push_back(PiiReplacement { std::string(matched), std::string(m_replacement), std::string(m_category), 0, 0 });
        if (!m_changed) {
            m_out.clear();
            m_out.reserve(m_input.size());
        }
        m_changed = true;
        m_out.append(m_input.substr(m_copied, span.start - m_copied));
        m_out.append(m_replacement);
        m_copied = span.end;
        if (m_replaced)
            m_replaced->push_back(span);
    }

    // Puts the result in `text` (the input's owner) when anything was replaced; whether it was.
    bool finish(std::string& text)
    {
        if (!m_changed)
            return false;
        m_out.append(m_input.substr(m_copied));
        text.swap(m_out);
        return true;
    }

private:
    std::string_view m_input;
    std::string_view m_replacement;
    std::string_view m_category;
    std::vector<PiiReplacement>& m_records;
    std::vector<platform::regex::Span>* m_replaced;
    std::string& m_out;
    bool m_changed = false;
    std::size_t m_copied = 0;
};

}

app::Result<bool> apply_regex_replacement_in_place(std::string& text, platform::regex::Regex const& pattern,
    std::string_view pattern_name, std::string_view replacement, std::string_view category,
    std::vector<PiiReplacement>& records, platform::regex::Utf8 utf8, std::vector<Region> const* regions,
    std::vector<platform::regex::Span>* replaced)
{
    Replacement out(text, replacement, category, records, replaced);
    auto done = for_each_match_in(text, pattern, regions, [&](platform::regex::Match const& match) { out.add(match.whole()); }, utf8);
    if (!done)
        return app::make_error(app::ErrorKind::Scrub, "{}: {}", pattern_name, done.error());
    return out.finish(text);
}

bool apply_finder_replacement_in_place(std::string& text, Finder find, std::string_view replacement, std::string_view category,
    std::vector<PiiReplacement>& records, std::vector<platform::regex::Span>* replaced)
{
    Replacement out(text, replacement, category, records, replaced);
    std::size_t from = 0;
    while (auto found = find(text, from)) {
        out.add(*found);
        from = found->end;
    }
    return out.finish(text);
}

namespace {

bool local_part_character(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '%'
        || c == '+' || c == '-';
}

bool domain_character(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

bool ascii_letter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}

std::optional<platform::regex::Span> find_address(std::string_view text, std::size_t from)
{
    for (std::size_t at = text.find('@', from); at != std::string_view::npos; at = text.find('@', at + 1)) {
        // The local part: the run of its characters before the "@", from where the search began.
        std::size_t start = at;
        while (start > from && local_part_character(static_cast<unsigned char>(text[start - 1])))
            --start;
        if (start == at)
            continue;
        // The domain: its characters after the "@"; the greedy run gives back characters until a
        // "." followed by two letters is found, the last such "." of the run (one character of
        // the run must stay before it).
        std::size_t run_end = at + 1;
        while (run_end < text.size() && domain_character(static_cast<unsigned char>(text[run_end])))
            ++run_end;
        for (std::size_t dot = run_end; dot-- > at + 2;) {
            if (text[dot] != '.' || dot + 2 >= text.size() || !ascii_letter(static_cast<unsigned char>(text[dot + 1]))
                || !ascii_letter(static_cast<unsigned char>(text[dot + 2])))
                continue;
            std::size_t end = dot + 1;
            while (end < text.size() && ascii_letter(static_cast<unsigned char>(text[end])))
                ++end;
            return platform::regex::Span { start, end };
        }
    }
    return std::nullopt;
}

namespace {

bool upper_ascii(char c)
{
    return c >= 'A' && c <= 'Z';
}

bool lower_ascii(char c)
{
    return c >= 'a' && c <= 'z';
}

// The end of the word "[A-Z][a-z]+" at `at`, or npos.
std::size_t capitalised_word_end(std::string_view text, std::size_t at)
{
    if (at + 1 >= text.size() || !upper_ascii(text[at]) || !lower_ascii(text[at + 1]))
        return std::string_view::npos;
    at += 2;
    while (at < text.size() && lower_ascii(text[at]))
        ++at;
    return at;
}

// The end of the run of White_Space characters from `at`.
std::size_t white_space_end(std::string_view text, std::size_t at)
{
    while (at < text.size()) {
        auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            if (!platform::text::is_white_space(byte))
                break;
            ++at;
            continue;
        }
        std::size_t next = at;
        if (!platform::text::is_white_space(platform::text::decode_code_point(text, next)))
            break;
        at = next;
    }
    return at;
}

// Where the sign-off match that begins at the line start `at` ends, or npos. The greedy runs
// take as many capitalised words spaced by white space as follow each other, then give back
// whole words until the white space after the last word kept reaches a line end ("$": before a
// "\n", or the very end), taking as much of that space as they can. Nothing else is given back:
// a shorter word or space run is followed by a character that neither a word, a space nor a line
// end can take. So the match ends for the last word (of at least two) after which there is such
// a line end.
std::size_t signoff_end(std::string_view text, std::size_t at)
{
    std::size_t word_end = capitalised_word_end(text, at);
    std::size_t end = std::string_view::npos;
    for (std::size_t words = 1; word_end != std::string_view::npos; ++words) {
        std::size_t space_end = white_space_end(text, word_end);
        if (words >= 2) {
            if (space_end == text.size()) {
                end = space_end;
            } else {
                for (std::size_t p = space_end; p-- > word_end;) {
                    if (text[p] == '\n') {
                        end = p;
                        break;
                    }
                }
            }
        }
        word_end = space_end > word_end ? capitalised_word_end(text, space_end) : std::string_view::npos;
    }
    return end;
}

}

std::optional<platform::regex::Span> find_signoff_name(std::string_view text, std::size_t from)
{
    // "^" under "(?m)", and a match begins with an upper-case ASCII letter: only such line starts.
    constexpr LineLead kUpperCase { 0, { 'A', 'A' }, { 'Z' - 'A', 'Z' - 'A' } };
    for (std::size_t at = next_line_start(text, from, kUpperCase); at != std::string_view::npos;
         at = next_line_start(text, at + 1, kUpperCase)) {
        std::size_t end = signoff_end(text, at);
        if (end != std::string_view::npos)
            return platform::regex::Span { at, end };
    }
    return std::nullopt;
}

void split_at_addresses(std::string text, std::vector<std::string>& parts, std::vector<PiiReplacement>* records)
{
    auto found = find_address(text);
    if (!found) {
        // Most texts hold no address: the text is its one part, not copied.
        parts.push_back(std::move(text));
        return;
    }
    std::string_view const view = text;
    std::size_t copied = 0;
    for (; found; found = find_address(view, copied)) {
        if (records)
            records->push_back(PiiReplacement { std::string(view.substr(found->start, found->end - found->start)),
                std::string(kEmailPlaceholder), std::string(kEmailCategory), 0, 0 });
        parts.emplace_back(view.substr(copied, found->start - copied));
        copied = found->end;
    }
    parts.emplace_back(view.substr(copied));
}

std::string join_with_addresses(std::span<std::string> parts)
{
    if (parts.size() == 1)
        return std::move(parts.front());
    std::size_t size = 0;
    for (auto const& part : parts)
        size += part.size() + kEmailPlaceholder.size();
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out.append(kEmailPlaceholder);
        out.append(parts[i]);
    }
    return out;
}

}
