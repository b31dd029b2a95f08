#pragma once
// The vector byte tests the text scans are built from: which bytes of a block lie in a range,
// and a block with its ASCII letters lower-cased. Each comes in its scalar form and at the two
// widths of simd.hpp, SSE2 (sixteen bytes, the x86-64 baseline) and AVX2 (thirty-two bytes, in
// functions marked [[gnu::target("avx2")]] and called only where simd::best() says so); the
// tests hold every width to the scalar form.
//
// Vector code everywhere is guarded by `#if defined(__SSE2__)`, with the scalar loop after it
// serving other targets and the tail of a text.

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace platform::simd {

// Whether `byte` lies in [low, high], compared unsigned: (byte - low) mod 256 <= high - low.
constexpr bool in_range(unsigned char byte, unsigned char low, unsigned char high)
{
    return static_cast<unsigned char>(byte - low) <= static_cast<unsigned char>(high - low);
}

// "A" to "Z" lower-cased; every other byte as it is.
constexpr unsigned char lower_ascii(unsigned char byte)
{
    return static_cast<unsigned char>(byte | (in_range(byte, 'A', 'Z') ? 0x20 : 0));
}

#if defined(__SSE2__)

// 0xFF in each byte of `v` that lies in [low, high] (as in_range), 0 in the others:
// min(offset, span) == offset holds for an unsigned offset up to the span.
inline __m128i in_range(__m128i v, unsigned char low, unsigned char high)
{
    __m128i const offset = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(low)));
    return _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(static_cast<char>(high - low))), offset);
}

[[gnu::target("avx2")]] inline __m256i in_range(__m256i v, unsigned char low, unsigned char high)
{
    __m256i const offset = _mm256_sub_epi8(v, _mm256_set1_epi8(static_cast<char>(low)));
    return _mm256_cmpeq_epi8(_mm256_min_epu8(offset, _mm256_set1_epi8(static_cast<char>(high - low))), offset);
}

// `v` with each byte as lower_ascii gives it.
inline __m128i lower_ascii(__m128i v)
{
    return _mm_or_si128(v, _mm_and_si128(in_range(v, 'A', 'Z'), _mm_set1_epi8(0x20)));
}

[[gnu::target("avx2")]] inline __m256i lower_ascii(__m256i v)
{
    return _mm256_or_si256(v, _mm256_and_si256(in_range(v, 'A', 'Z'), _mm256_set1_epi8(0x20)));
}

#endif

}
