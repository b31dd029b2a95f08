/*
 * Folds names and texts for case-insensitive search. ASCII letters are lowered, sixteen bytes at a
 * time where SSE2 is present. Other code points are case-folded through ICU, and KELVIN SIGN and
 * LONG S become the ASCII letters they fold to. A name's fold is kept as code points, together
 * with its longest run of ASCII code points as a byte string. is_ascii and
 * has_ascii_folding_letters tell when a text needs more than the plain byte-wise fold.
 */
#include "pipeline/scrubber/name_search.hpp"

#include <cstring>

#include <unicode/uchar.h>

#include "platform/byte_scan.hpp"

namespace pipeline::scrubber {

namespace text = platform::text;
using namespace name_search;

namespace name_search {

char32_t fold_non_ascii(char32_t c)
{
    return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

bool lower_ascii_letters(std::string_view text, char* out)
{
    // Every byte is ORed into seen, so bit 7 ends up set exactly when some byte was 0x80 or above.
    unsigned seen = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time; a byte from 0x80 up is no letter.
    __m128i any = _mm_setzero_si128();
    for (; i + 16 <= text.size(); i += 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<__m128i const*>(text.data() + i));
        any = _mm_or_si128(any, bytes);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), platform::simd::lower_ascii(bytes));
    }
    // movemask gathers the top bit of all sixteen lanes of `any`, so a nonzero mask means some
    // block byte was non-ASCII; the tail loop then adds its own bytes.
    seen = static_cast<unsigned>(_mm_movemask_epi8(any)) != 0 ? 0x80 : 0;
#endif
    for (; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        seen |= byte;
        out[i] = static_cast<char>(platform::simd::lower_ascii(byte));
    }
    return (seen & 0x80) != 0;
}

}

std::string ascii_fold(std::string_view text)
{
    std::string out(text.size(), '\0');
    bool const non_ascii = lower_ascii_letters(text, out.data());
    if (!non_ascii || !has_ascii_folding_letters(text))
        return out;
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c + ('a' - 'A'));
        } else if (text.substr(i, 3) == "\u212A") {
            out += 'k';
            i += 2;
        } else if (text.substr(i, 2) == "\u017F") {
            out += 's';
            i += 1;
        } else {
            out += c;
        }
    }
    return out;
}

bool has_ascii_folding_letters(std::string_view text)
{
    // Look for the rare lead bytes first: most texts hold neither.
    for (auto [lead, letter] : { std::pair { '\xE2', std::string_view("\u212A") }, std::pair { '\xC5', std::string_view("\u017F") } }) {
        // Each occurrence of the lead byte is tried, searching again from at + 1, and the whole
        // sequence is compared, since the same lead also begins other characters.
        for (std::size_t at = text.find(lead); at != std::string_view::npos; at = text.find(lead, at + 1))
            if (text.substr(at, letter.size()) == letter)
                return true;
    }
    return false;
}

std::size_t find_substring(std::string_view haystack, std::string_view needle, std::size_t from)
{
    // An empty needle matches at from whenever from lies within the haystack.
    if (needle.empty())
        return from <= haystack.size() ? from : std::string_view::npos;
    std::size_t const size = haystack.size();
    std::size_t const last = needle.size() - 1;
    // Checking from > size first keeps size - from from wrapping around.
    if (from > size || size - from < needle.size())
        return std::string_view::npos;
    char const* const base = haystack.data();
    std::size_t at = from;
#if defined(__SSE2__)
    // Sixteen starts at a time: those whose first and last bytes are the needle's, in order.
    __m128i const first_byte = _mm_set1_epi8(needle.front());
    __m128i const last_byte = _mm_set1_epi8(needle.back());
    // Both loads must stay inside the haystack. For a 4-byte needle in 40 bytes, blocks start at 0
    // and 16 (16 + 3 + 16 = 35), and the tail loop covers starts 32 to 36.
    while (at + last + 16 <= size) {
        __m128i starts = _mm_loadu_si128(reinterpret_cast<__m128i const*>(base + at));
        __m128i ends = _mm_loadu_si128(reinterpret_cast<__m128i const*>(base + at + last));
        auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(starts, first_byte), _mm_cmpeq_epi8(ends, last_byte))));
        while (mask != 0) {
            // ctz takes the lowest set bit, the earliest candidate start, so the leftmost match
            // wins; mask &= mask - 1 drops that bit.
            std::size_t start = at + static_cast<std::size_t>(__builtin_ctz(mask));
            if (std::memcmp(base + start, needle.data(), needle.size()) == 0)
                return start;
            mask &= mask - 1;
        }
        at += 16;
    }
#endif
    for (; at + needle.size() <= size; ++at)
        if (base[at] == needle.front() && std::memcmp(base + at, needle.data(), needle.size()) == 0)
            return at;
    return std::string_view::npos;
}

FoldedName FoldedName::of(std::string_view name)
{
    FoldedName folded;
    folded.fold.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        auto byte = static_cast<unsigned char>(name[at]);
        if (byte < 0x80) {
            folded.fold.push_back(fold_code_point(byte));
            ++at;
        } else {
            // The loop does not advance at here; decode_code_point must move it past the sequence.
            folded.fold.push_back(fold_code_point(text::decode_code_point(name, at)));
        }
    }
    // Finds the longest run of ASCII code points, and i == size closes the last run. Ties keep the
    // earlier run because of the strict >. For {a, b, 0xE9, c}, the run is "ab" at 0.
    std::size_t best = 0, start = 0;
    for (std::size_t i = 0; i <= folded.fold.size(); ++i) {
        if (i == folded.fold.size() || folded.fold[i] >= 0x80) {
            if (i - start > best) {
                best = i - start;
                folded.run_start = start;
            }
            start = i + 1;
        }
    }
    for (std::size_t i = 0; i < best; ++i)
        folded.run += static_cast<char>(folded.fold[folded.run_start + i]);
    return folded;
}

bool is_ascii(std::string_view text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

}
