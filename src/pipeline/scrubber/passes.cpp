/*
 * Runs replacement passes over a text: a regex, or a finder function, yields matched spans in
 * order. Replacement copies the text between the spans, writes the replacement in place of each,
 * and records it as a PiiReplacement. The caller's string changes only when something was
 * replaced. Regex matching can be limited to regions. split_at_addresses cuts a text at the
 * addresses it finds, and join_with_addresses puts the parts back together with the email
 * placeholder between them. Each replaced text is built in a per-thread spare string, which finish
 * swaps with the old text.
 */
#include "pipeline/scrubber/passes.hpp"

#include <optional>

#include "pipeline/scrubber/shortcuts/shortcuts.hpp"

namespace pipeline::scrubber {

namespace {

bool is_placeholder(std::string_view text)
{
    // Needs at least two bytes, so a lone "[" or "]" is not a placeholder; a span that is already
    // bracketed, as earlier passes write them, is kept as it is.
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
        // Cutting the text at region.end keeps every match inside the region, and starting at
        // region.start still leaves the text before the region in view of the pattern.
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
    // thread_local gives each thread its own spare, so passes on different threads never build in
    // the same buffer.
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
        // The buffer is cleared only at the first replaced span, so a pass that finds only
        // placeholders, or nothing at all, leaves both the text and the spare untouched.
        if (!m_changed) {
            m_out.clear();
            m_out.reserve(m_input.size());
        }
        m_changed = true;
        // Example: input "call Ann now", span [5,8), replacement R: this appends "call " and then
        // R, and m_copied becomes 8; finish then appends " now".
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
        // The swap hands the old text's storage to the spare, which m_out refers to, so the next
        // pass builds in it.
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
    // `out` views `text` as its input, so `text` must stay unchanged until finish swaps the result
    // into it.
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
        // The next search starts where this match ends, so the spans are passed in order and never
        // overlap.
        from = found->end;
    }
    return out.finish(text);
}

void split_at_addresses(std::string text, std::vector<std::string>& parts, std::vector<PiiReplacement>* records)
{
    auto found = shortcuts::find_address(text);
    if (!found) {
        // Most texts hold no address: the text is its one part, not copied.
        parts.push_back(std::move(text));
        return;
    }
    std::string_view const view = text;
    std::size_t copied = 0;
    // Each later search begins at the end of the previous address; the parts always number one
    // more than the addresses found.
    for (; found; found = shortcuts::find_address(view, copied)) {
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
    // A single part is a text with no address; it is moved out unchanged rather than copied.
    if (parts.size() == 1)
        return std::move(parts.front());
    std::size_t size = 0;
    // Counts one placeholder per part, one more than the join writes, so the reserve is always
    // enough.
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
