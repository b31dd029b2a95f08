/*
 * Finds the next line start whose first byte a LineLead accepts. The text's first byte is checked
 * on its own; the rest is a search for "\n" followed by an accepted byte. The search runs 32 bytes
 * at a time with AVX2 when allowed, then 16 at a time with SSE2, then byte by byte. Each scan
 * advances the shared `newline` offset, so the next one resumes where the last stopped.
 */
#include "pipeline/scrubber/line_starts.hpp"

#include "platform/byte_scan.hpp"

namespace pipeline::scrubber {

namespace {

#if defined(__SSE2__)
// The mask of the line starts among the sixteen bytes after each of those from `at`. Blocks are
// not skipped for having no "\n": lines are short, so that branch would go either way.
unsigned starts_sse2(char const* at, LineLead const& lead)
{
    auto in_range = [](__m128i v, unsigned char low, unsigned char span) {
        return platform::simd::in_range(v, low, static_cast<unsigned char>(low + span));
    };
    __m128i const newlines = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<__m128i const*>(at)), _mm_set1_epi8('\n'));
    __m128i const next = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<__m128i const*>(at + 1)), _mm_set1_epi8(static_cast<char>(lead.fold)));
    __m128i const taken = _mm_or_si128(in_range(next, lead.low[0], lead.span[0]), in_range(next, lead.low[1], lead.span[1]));
    // Bit k is set only when byte k is "\n" and byte k + 1, ORed with the fold, lies in either
    // range, as LineLead::takes decides for one byte.
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(newlines, taken)));
}

// Whether each byte is in [low, low + span].
[[gnu::target("avx2")]] inline __m256i in_range_avx2(__m256i v, unsigned char low, unsigned char span)
{
    return platform::simd::in_range(v, low, static_cast<unsigned char>(low + span));
}

[[gnu::target("avx2")]] unsigned starts_avx2(char const* at, LineLead const& lead)
{
    __m256i const newlines = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<__m256i const*>(at)), _mm256_set1_epi8('\n'));
    __m256i const next = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<__m256i const*>(at + 1)), _mm256_set1_epi8(static_cast<char>(lead.fold)));
    __m256i const taken = _mm256_or_si256(in_range_avx2(next, lead.low[0], lead.span[0]), in_range_avx2(next, lead.low[1], lead.span[1]));
    return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(newlines, taken)));
}

[[gnu::target("avx2")]] std::size_t scan_avx2(std::string_view s, std::size_t& newline, LineLead const& lead)
{
    // Both 32-byte loads, at newline and newline + 1, must end inside s. With 40 bytes, 7 is the
    // last block start (7 + 33 = 40). The lowest set bit is the earliest start.
    for (; newline + 33 <= s.size(); newline += 32)
        if (unsigned mask = starts_avx2(s.data() + newline, lead); mask != 0)
            return newline + 1 + static_cast<std::size_t>(__builtin_ctz(mask));
    return std::string_view::npos;
}

std::size_t scan_sse2(std::string_view s, std::size_t& newline, LineLead const& lead)
{
    for (; newline + 17 <= s.size(); newline += 16)
        if (unsigned mask = starts_sse2(s.data() + newline, lead); mask != 0)
            return newline + 1 + static_cast<std::size_t>(__builtin_ctz(mask));
    return std::string_view::npos;
}
#endif

}

std::size_t next_line_start(std::string_view s, std::size_t from, LineLead const& lead, [[maybe_unused]] platform::simd::Width width)
{
    if (from >= s.size())
        return std::string_view::npos;
    if (from == 0) {
        if (lead.takes(s[0]))
            return 0;
        from = 1;
    }
    // Here from is at least 1, so this cannot wrap; a line start at from needs its "\n" at from -
    // 1.
    std::size_t newline = from - 1; // where the "\n" ending the line before would be
#if defined(__SSE2__)
    // When AVX2 finds nothing, newline has moved past its blocks, and SSE2 and then the byte loop
    // take the fewer than 33 bytes left.
    if (width == platform::simd::Width::Avx2)
        if (std::size_t found = scan_avx2(s, newline, lead); found != std::string_view::npos)
            return found;
    if (std::size_t found = scan_sse2(s, newline, lead); found != std::string_view::npos)
        return found;
#endif
    // The bound newline + 1 < size keeps a start before the end, so a "\n" as the last byte begins
    // no line.
    for (; newline + 1 < s.size(); ++newline)
        if (s[newline] == '\n' && lead.takes(s[newline + 1]))
            return newline + 1;
    return std::string_view::npos;
}

}
