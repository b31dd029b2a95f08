#pragma once
// Finding lines by how they begin without walking every line: mbox separators ("From ") and
// MIME boundaries ("--") are rare among the lines of a large file.

#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pipeline {

// Where the first "\n" at or after `from` is that the bytes of `prefix` follow; npos when
// there is none. `prefix` is not empty.
inline std::size_t find_newline_before(std::string_view text, std::size_t from, std::string_view prefix)
{
    std::size_t const size = text.size();
    char const* data = text.data();
    auto matches = [&](std::size_t at) {
        return size - at - 1 >= prefix.size() && std::memcmp(data + at + 1, prefix.data(), prefix.size()) == 0;
    };
    if (from >= size)
        return std::string_view::npos;
    std::size_t at = from;
#if defined(__SSE2__)
    // Sixteen places at a time: a "\n" with the prefix's first byte after it.
    __m128i const newline = _mm_set1_epi8('\n');
    __m128i const first = _mm_set1_epi8(prefix.front());
    while (size - at >= 17) {
        __m128i here = _mm_loadu_si128(reinterpret_cast<__m128i const*>(data + at));
        __m128i next = _mm_loadu_si128(reinterpret_cast<__m128i const*>(data + at + 1));
        auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, newline), _mm_cmpeq_epi8(next, first))));
        while (mask != 0) {
            std::size_t candidate = at + static_cast<std::size_t>(__builtin_ctz(mask));
            if (matches(candidate))
                return candidate;
            mask &= mask - 1;
        }
        at += 16;
    }
#endif
    for (; at < size; ++at) {
        if (data[at] == '\n' && matches(at))
            return at;
    }
    return std::string_view::npos;
}

}
