#pragma once
// What the shortcuts share: the character sets their patterns' matches are made of, and the walks
// that find the maximal runs of a set around or from a trigger. Internal to the shortcuts.

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include <unicode/uchar.h>

#include "pipeline/scrubber/shortcuts/region.hpp"
#include "platform/byte_scan.hpp"
#include "platform/text.hpp"

namespace pipeline::scrubber::shortcuts {

inline bool word_here(std::string_view text, std::size_t at, std::string_view word, bool ignore_case)
{
    if (text.size() - at < word.size())
        return false;
    // The words are a few bytes long and most candidates differ in their first: compared here
    // rather than by a call.
    if (!ignore_case) {
        for (std::size_t i = 0; i < word.size(); ++i)
            if (text[at + i] != word[i])
                return false;
        return true;
    }
    for (std::size_t i = 0; i < word.size(); ++i)
        if (platform::simd::lower_ascii(static_cast<unsigned char>(text[at + i])) != static_cast<unsigned char>(word[i]))
            return false;
    return true;
}

inline bool any_word_here(std::string_view text, std::size_t at, std::span<std::string_view const> words, bool ignore_case)
{
    for (auto word : words)
        if (word_here(text, at, word, ignore_case))
            return true;
    return false;
}


namespace text = platform::text;

inline bool ascii_letter(char32_t c)
{
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}

inline bool ascii_digit(char32_t c)
{
    return c >= '0' && c <= '9';
}

inline bool unicode_digit(char32_t c)
{
    return ascii_digit(c) || (c >= 0x80 && u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER);
}

inline bool horizontal_space(char32_t c)
{
    if (c < 0x80) // the blank is the one ASCII space separator
        return c == '\t' || c == ' ';
    return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

// What "\p{Lu}", "\p{Ll}" and "\p{M}" take.
inline bool name_letter(char32_t c)
{
    if (c < 0x80)
        return ascii_letter(c);
    auto category = U_GET_GC_MASK(static_cast<UChar32>(c));
    return (category & (U_GC_LU_MASK | U_GC_LL_MASK | U_GC_M_MASK)) != 0;
}

inline bool title_character(char32_t c)
{
    return ascii_letter(c) || c == '.' || text::is_white_space(c);
}

inline bool company_character(char32_t c)
{
    return ascii_letter(c) || c == '&' || text::is_white_space(c);
}

inline bool email_character(char32_t c)
{
    return ascii_letter(c) || ascii_digit(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-' || c == '@';
}

inline bool labelled_character(char32_t c)
{
    return name_letter(c) || c == 0x212A || c == 0x017F || c == ':' || horizontal_space(c);
}

inline bool agenda_character(char32_t c)
{
    return name_letter(c) || c == 0x212A || c == 0x017F || c == '-' || horizontal_space(c);
}

inline bool greeting_character(char32_t c)
{
    return name_letter(c) || horizontal_space(c);
}

inline std::size_t next_byte(std::string_view s, char c, std::size_t from)
{
    return from >= s.size() ? std::string_view::npos : s.find(c, from);
}

inline std::size_t previous_start(std::string_view s, std::size_t at)
{
    std::size_t start = at - 1;
    while (start > 0 && at - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
        --start;
    return start;
}

// A class of characters with its ASCII members in a table, so that the scans below test most
// characters without a call.
struct CharClass {
    bool (*test)(char32_t);
    std::array<bool, 128> ascii;

    bool operator()(char32_t c) const { return c < 0x80 ? ascii[c] : test(c); }
};

template<bool (*Test)(char32_t)>
CharClass const& char_class()
{
    static CharClass const instance = [] {
        CharClass made { Test, {} };
        for (char32_t c = 0; c < 0x80; ++c)
            made.ascii[c] = Test(c);
        return made;
    }();
    return instance;
}

// The end of the run of `allowed` characters from `at` on, with the one character after it.
inline std::size_t run_end(std::string_view s, std::size_t at, CharClass const& allowed)
{
    while (at < s.size()) {
        auto byte = static_cast<unsigned char>(s[at]);
        if (byte < 0x80) {
            ++at;
            if (!allowed.ascii[byte])
                break;
            continue;
        }
        bool const in = allowed(text::decode_code_point(s, at));
        if (!in)
            break;
    }
    return at;
}

// The maximal run of `allowed` characters around `at` (a character boundary), with the one
// character after it.
inline Region run_around(std::string_view s, std::size_t at, CharClass const& allowed)
{
    std::size_t start = at;
    while (start > 0) {
        auto byte = static_cast<unsigned char>(s[start - 1]);
        if (byte < 0x80) { // most characters: no decoding
            if (!allowed.ascii[byte])
                break;
            --start;
            continue;
        }
        std::size_t previous = previous_start(s, start);
        std::size_t next = previous;
        if (!allowed(text::decode_code_point(s, next)))
            break;
        start = previous;
    }
    return Region { start, run_end(s, at, allowed) };
}

// The regions `region_at` gives for each trigger that `next` finds (the first at or after a
// position, npos when none), overlapping ones merged; the search goes on after each region.
template<class Next, class RegionAt>
std::vector<Region> merged_regions(std::string_view s, Next next, RegionAt region_at)
{
    std::vector<Region> regions;
    for (std::size_t at = next(0); at != std::string_view::npos && at < s.size();) {
        Region region = region_at(at);
        if (!regions.empty() && region.start < regions.back().end)
            regions.back().end = std::max(regions.back().end, region.end);
        else
            regions.push_back(region);
        at = next(std::max(at + 1, region.end));
    }
    return regions;
}

// Regions that begin at each trigger, for patterns whose every match begins with one, and run
// over `allowed` characters (with the one after them).
template<class Next>
std::vector<Region> regions_from(std::string_view s, Next next, CharClass const& allowed)
{
    return merged_regions(s, next, [&](std::size_t at) { return Region { at, run_end(s, at, allowed) }; });
}

// Regions around each trigger that `next` finds.
template<class Next>
std::vector<Region> regions_around(std::string_view s, Next next, CharClass const& allowed)
{
    return merged_regions(s, next, [&](std::size_t at) { return run_around(s, at, allowed); });
}

// The first position at or after `at` that holds an ASCII digit or a non-ASCII byte, or the
// end: sixteen bytes at a time where the processor allows, since most mail is neither.
inline std::size_t skip_plain_ascii(std::string_view s, std::size_t at)
{
#if defined(__SSE2__)
    while (at + 16 <= s.size()) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<__m128i const*>(s.data() + at));
        __m128i digit = platform::simd::in_range(bytes, '0', '9');
        if (int mask = _mm_movemask_epi8(digit) | _mm_movemask_epi8(bytes); mask != 0)
            return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        at += 16;
    }
#endif
    while (at < s.size()) {
        auto byte = static_cast<unsigned char>(s[at]);
        if (byte >= 0x80 || ascii_digit(byte))
            return at;
        ++at;
    }
    return at;
}

// The next digit ("\d": any decimal digit) at or after `from`, at a character boundary.
inline std::size_t next_digit(std::string_view s, std::size_t from)
{
    for (std::size_t at = from; at < s.size();) {
        at = skip_plain_ascii(s, at);
        if (at >= s.size())
            break;
        auto byte = static_cast<unsigned char>(s[at]);
        if (byte < 0x80)
            return at; // an ASCII digit
        if ((byte & 0xC0) == 0x80) { // inside a character: go on to the next one
            ++at;
            continue;
        }
        std::size_t here = at;
        if (unicode_digit(text::decode_code_point(s, at)))
            return here;
    }
    return std::string_view::npos;
}

inline bool address_character(char32_t c)
{
    return ascii_letter(c) || ascii_digit(c) || c == '.' || text::is_white_space(c);
}

}
