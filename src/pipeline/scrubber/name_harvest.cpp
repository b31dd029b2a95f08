/*
 * Collects candidate names from header fields and from regex matches in a body, before anything in
 * them is replaced. extract_names_from_field splits a field into its display name and its address,
 * and cuts the address's local part into pieces at ".", "-" and "_". extract_names_from_body runs
 * a pattern over the whole body or over given regions. For each match it keeps the trailing run of
 * words that begin with an uppercase letter. The ASCII fast paths here give the same answer as the
 * platform::text calls they stand in for.
 */
#include "pipeline/scrubber/name_harvest.hpp"

#include <algorithm>

#include "platform/expected.hpp"
#include "platform/text.hpp"

namespace pipeline::scrubber {

namespace text = platform::text;

namespace {

bool is_alphanumeric(char32_t code_point)
{
    if (code_point < 0x80) // as text::is_alphabetic and text::is_numeric answer for ASCII
        return (code_point >= '0' && code_point <= '9') || ((code_point | 0x20) >= 'a' && (code_point | 0x20) <= 'z');
    return text::is_alphabetic(code_point) || text::is_numeric(code_point);
}

// The word without its leading and trailing characters that are neither letters nor numbers.
std::string_view trim_non_alphanumeric(std::string_view word)
{
    // The start begins past the end and the end at zero, so a word with no letter or number gives
    // start >= end and an empty result, e.g. "--" -> "".
    std::size_t start = word.size();
    std::size_t end = 0;
    for (std::size_t at = 0; at < word.size();) {
        std::size_t here = at;
        char32_t code_point = static_cast<unsigned char>(word[at]);
        // An ASCII byte is one character; otherwise decode_code_point must move `at` past the
        // character, as nothing else advances the loop.
        if (code_point < 0x80)
            ++at;
        else
            code_point = text::decode_code_point(word, at);
        // Only alphanumerics move the bounds, so "(Anne)," keeps start 1 and end 5 and gives
        // "Anne".
        if (is_alphanumeric(code_point)) {
            start = std::min(start, here);
            end = at;
        }
    }
    if (start >= end)
        return {};
    return word.substr(start, end - start);
}

// Calls `visit` with each word of text::split_words(text), in order, without making the list.
template<class Visit>
void for_each_word(std::string_view text, Visit&& visit)
{
    // npos means the scan is between words; any other value is the offset where the current word
    // began.
    std::size_t word_start = std::string_view::npos;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t const here = at;
        char32_t code_point = static_cast<unsigned char>(text[at]);
        bool space;
        if (code_point < 0x80) { // as text::is_white_space answers for ASCII
            ++at;
            // ASCII white space here is the space and "\t" through "\r" (tab, line feed, vertical
            // tab, form feed, carriage return).
            space = code_point == ' ' || (code_point >= '\t' && code_point <= '\r');
        } else {
            space = text::is_white_space(text::decode_code_point(text, at));
        }
        if (space) {
            if (word_start != std::string_view::npos)
                visit(text.substr(word_start, here - word_start));
            word_start = std::string_view::npos;
        } else if (word_start == std::string_view::npos) {
            word_start = here;
        }
    }
    // The last word has no white space after it, so it is visited here.
    if (word_start != std::string_view::npos)
        visit(text.substr(word_start));
}

void append_display_name(std::string_view display, std::vector<std::string>& names)
{
    // The display name is kept whole before its words: "Smith, John" gives "Smith, John", "Smith",
    // "John".
    names.emplace_back(display);
    for_each_word(display, [&](std::string_view word) {
        auto trimmed = trim_non_alphanumeric(word);
        if (!trimmed.empty())
            names.emplace_back(trimmed);
    });
}

void append_local_part(std::string_view local, std::vector<std::string>& names)
{
    std::size_t start = 0;
    // Running to i == size closes the last piece; pieces left empty by adjacent separators are
    // skipped, so "a..b" gives "a" and "b".
    for (std::size_t i = 0; i <= local.size(); ++i) {
        if (i == local.size() || local[i] == '.' || local[i] == '-' || local[i] == '_') {
            if (i > start)
                names.emplace_back(local.substr(start, i - start));
            start = i + 1;
        }
    }
}

std::string_view trim_quotes(std::string_view display)
{
    while (!display.empty() && display.front() == '"')
        display.remove_prefix(1);
    while (!display.empty() && display.back() == '"')
        display.remove_suffix(1);
    return display;
}

bool starts_with_uppercase(std::string_view word)
{
    std::size_t at = 0;
    return !word.empty() && text::is_uppercase(text::decode_code_point(word, at));
}

}

namespace {

// text::trim, with the ASCII white space at the ends (all that most headers have) taken off
// first without decoding: when ASCII that is not white space is left at both ends, that is all.
std::string_view trim_white_space(std::string_view text)
{
    auto ascii_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && ascii_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && ascii_space(text.back()))
        text.remove_suffix(1);
    // When both ends are ASCII and not white space, no Unicode white space can sit at the ends, so
    // text::trim is skipped.
    if (text.empty() || (static_cast<unsigned char>(text.front()) < 0x80 && static_cast<unsigned char>(text.back()) < 0x80))
        return text;
    return text::trim(text);
}

}

void extract_names_from_field(std::string_view header, std::vector<std::string>& names)
{
    std::string_view trimmed = trim_white_space(header);
    if (trimmed.empty())
        return;
    if (auto open = trimmed.find('<'); open != std::string_view::npos) {
        // The trims run before and after the quotes are removed, so `  " John " <j@x>` gives
        // "John".
        std::string_view display = trim_white_space(trim_quotes(trim_white_space(trimmed.substr(0, open))));
        if (!display.empty())
            append_display_name(display, names);
        // The local part runs from just after "<" to the first "@"; with no "@", only the display
        // name is kept.
        std::string_view address = trimmed.substr(open + 1);
        if (auto at = address.find('@'); at != std::string_view::npos)
            append_local_part(address.substr(0, at), names);
        return;
    }
    if (auto at = trimmed.find('@'); at != std::string_view::npos) {
        append_local_part(trimmed.substr(0, at), names);
        return;
    }
    append_display_name(trimmed, names);
}

app::Result<void> extract_names_from_body(std::string_view body, platform::regex::Regex const& pattern,
    std::string_view pattern_name, std::vector<std::string>& names, platform::regex::Utf8 utf8,
    std::vector<Region> const* regions)
{
    auto match_in = [&](auto const& visit) {
        if (!regions)
            return pattern.for_each_match(body, visit, utf8);
        // Each region is searched in the body cut at its end, from its start. The first failing
        // search stops the loop and its error is returned.
        for (auto const& region : *regions)
            if (auto done = pattern.for_each_match(body.substr(0, region.end), visit, utf8, region.start); !done)
                return done;
        return platform::Expected<void> {};
    };
    auto done = match_in([&](platform::regex::Match const& match) {
        std::string_view found = match.text();
        // Group 1 replaces the whole match only when the group took part in the match.
        if (match.group_count() >= 1) {
            if (auto group = match.group(1))
                found = *group;
        }
        auto words = text::split_words(found);
        std::size_t first = words.size();
        // The run is found by walking back from the last word. In "thanks from Jane Doe", first
        // stops at 2, so the run is 2.
        while (first > 0 && starts_with_uppercase(words[first - 1]))
            --first;
        std::size_t run = words.size() - first;
        // A match whose last word is not capitalised yields no name.
        if (run == 0)
            return;
        if (run == 1) {
            names.emplace_back(words[first]);
            return;
        }
        // The joined name uses single spaces whatever spacing the match had, followed by each word
        // on its own: "Jane Doe", "Jane", "Doe".
        std::string joined;
        for (std::size_t i = first; i < words.size(); ++i) {
            if (i > first)
                joined += ' ';
            joined.append(words[i]);
        }
        names.push_back(std::move(joined));
        for (std::size_t i = first; i < words.size(); ++i)
            names.emplace_back(words[i]);
    });
    // A match error is returned with the pattern's name in front of it, and the names appended
    // before it stay in the list.
    if (!done)
        return app::make_error(app::ErrorKind::Scrub, "{}: {}", pattern_name, done.error());
    return {};
}

}
