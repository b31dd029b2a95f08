#pragma once
// The ASCII folding and the plain search that the name replacer runs on, with what its searches
// share: character tests at byte offsets of valid UTF-8, simple case folding, and the match of a
// folded name around its run.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/pcre2_regex.hpp"
#include "platform/text.hpp"

namespace pipeline::scrubber {

// Skipping names that cannot occur: a case-insensitive match of an all-ASCII name can only
// consist of ASCII characters and the two non-ASCII letters that fold to ASCII ones (KELVIN SIGN
// to "k", LONG S to "s"). `ascii_fold` lower-cases ASCII letters and maps those two; a name
// whose fold is not a substring of the text's fold has no match there.
std::string ascii_fold(std::string_view text);
bool is_ascii(std::string_view text);
bool has_ascii_folding_letters(std::string_view text);   // KELVIN SIGN or LONG S

// Substring search that tests many starts at once by the needle's first and last bytes, then
// compares the whole needle there: the position of the first occurrence at or after `from`.
std::size_t find_substring(std::string_view haystack, std::string_view needle, std::size_t from = 0);

// A name with non-ASCII letters, prepared for plain search: its code points case-folded (simple
// Unicode folding, as the name's case-insensitive pattern compares them) and the longest run of
// ASCII among them, which every match holds in the ASCII fold of the text. Empty `run`: the name
// has no ASCII and must go through its pattern.
struct FoldedName {
    std::u32string fold;
    std::size_t run_start = 0;     // in code points
    std::string run;               // ASCII, lower case

    static FoldedName of(std::string_view name);
};

struct NameSearch {
    std::string_view folded;               // ascii_fold of the name
    FoldedName const* unicode = nullptr;   // for a name with non-ASCII letters: its fold, with a run
    std::string_view replacement;
};

}

// Internal to the scrubber's name search and replacer.
namespace pipeline::scrubber::name_search {

// Writes the text with its ASCII letters lower-cased; true when it holds a non-ASCII byte.
bool lower_ascii_letters(std::string_view text, char* out);

// Simple Unicode case folding, as a case-insensitive pattern compares code points.
char32_t fold_non_ascii(char32_t c);

inline char32_t fold_code_point(char32_t c)
{
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
    return fold_non_ascii(c);
}

constexpr bool ascii_word_byte(unsigned char byte)
{
    return (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '_';
}

// Where the code point that ends right before `at` (> 0) begins.
inline std::size_t start_before(std::string_view text, std::size_t at)
{
    std::size_t start = at - 1;
    while (start > 0 && at - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        --start;
    return start;
}

// The code point that ends right before `at` (none at the start).
inline std::optional<char32_t> code_point_before(std::string_view text, std::size_t at)
{
    if (at == 0)
        return std::nullopt;
    std::size_t start = start_before(text, at);
    return platform::text::decode_code_point(text, start);
}

// platform::regex::is_word_character, answered here for ASCII.
inline bool is_word(char32_t code_point)
{
    if (code_point < 0x80)
        return (code_point >= '0' && code_point <= '9') || ((code_point | 0x20) >= 'a' && (code_point | 0x20) <= 'z') || code_point == '_';
    return platform::regex::is_word_character(code_point);
}

inline bool word_at(std::optional<char32_t> code_point)
{
    return code_point && is_word(*code_point);
}

// Whether the character that ends right before `at` (> 0), or the one at `at` (< size), is a
// word character.
inline bool word_before(std::string_view text, std::size_t at)
{
    auto byte = static_cast<unsigned char>(text[at - 1]);
    if (byte < 0x80)
        return is_word(byte);
    return word_at(code_point_before(text, at));
}

inline bool word_after(std::string_view text, std::size_t at)
{
    auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80)
        return is_word(byte);
    return is_word(platform::text::decode_code_point(text, at));
}

// Around an occurrence of the folded name's run at `hit`: the span where the name's code points
// occur, when `boundary` holds at both its ends.
template<class Boundary>
void folded_name_at(std::string_view text, FoldedName const& name, std::size_t hit, Boundary boundary,
    std::vector<std::pair<std::size_t, std::size_t>>& candidates)
{
    // Backwards over the code points before the run, forwards over those after it.
    std::size_t start = hit;
    bool same = true;
    for (std::size_t k = name.run_start; k > 0 && same; --k) {
        if (start == 0) {
            same = false;
            break;
        }
        std::size_t previous = start_before(text, start);
        std::size_t at = previous;
        same = fold_code_point(platform::text::decode_code_point(text, at)) == name.fold[k - 1];
        start = previous;
    }
    std::size_t end = hit + name.run.size();
    for (std::size_t k = name.run_start + name.run.size(); k < name.fold.size() && same; ++k) {
        if (end >= text.size()) {
            same = false;
            break;
        }
        std::size_t next = end;
        same = fold_code_point(platform::text::decode_code_point(text, next)) == name.fold[k];
        end = next;
    }
    if (same && boundary(start) && boundary(end))
        candidates.emplace_back(start, end);
}

// The spans where the folded name's code points occur around its run's occurrences and `boundary`
// holds at both ends, in the order of the run's occurrences (so sorted by start).
template<class Boundary>
void folded_name_candidates(std::string_view text, std::string_view folded_text, FoldedName const& name, Boundary boundary,
    std::vector<std::pair<std::size_t, std::size_t>>& candidates)
{
    for (std::size_t hit = find_substring(folded_text, name.run); !name.run.empty() && hit != std::string_view::npos;
         hit = find_substring(folded_text, name.run, hit + 1))
        folded_name_at(text, name, hit, boundary, candidates);
}

}
