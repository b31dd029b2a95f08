/*
 * Checks the SSE2 and AVX2 forms of the byte range test and ASCII lower-casing against their
 * scalar forms over all 256 byte values. The scalar cases pin the meaning first, including a range
 * whose low bound exceeds its high bound and so wraps past 0xFF. Each vector lane must then be
 * 0xFF where the scalar test is true and 0 where it is false. Lower-casing must match byte for
 * byte. AVX2 runs only when simd::best() reports it, and targets without SSE2 skip the test.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include <fmt/format.h>

#include "platform/byte_scan.hpp"
#include "platform/simd.hpp"

namespace simd = platform::simd;

namespace {

// Every byte value once, in blocks of sixteen or thirty-two.
std::array<unsigned char, 256> every_byte()
{
    std::array<unsigned char, 256> bytes {};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i);
    return bytes;
}

struct Range {
    unsigned char low, high;
};

// Covers single-value ranges at both ends, the two halves split at 0x80 where the sign bit flips,
// and one wrapping range.
constexpr Range kRanges[] = { { '0', '9' }, { 'a', 'z' }, { 'A', 'Z' }, { '\t', '\r' }, { 0, 0 }, { 0xFF, 0xFF },
    { 0x80, 0xFF }, { 0, 0x7F }, { 0xFA, 0x05 } /* wraps past 0xFF */ };

#if defined(__SSE2__)
void in_range_sse2(unsigned char const* in, Range r, unsigned char* out)
{
    __m128i v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(in));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), simd::in_range(v, r.low, r.high));
}

void lower_sse2(unsigned char const* in, unsigned char* out)
{
    __m128i v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(in));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), simd::lower_ascii(v));
}

// The target attribute lets AVX2 code build in a file compiled for a lower baseline. It is called
// only after best() reports AVX2.
[[gnu::target("avx2")]] void in_range_avx2(unsigned char const* in, Range r, unsigned char* out)
{
    __m256i v = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(in));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), simd::in_range(v, r.low, r.high));
}

[[gnu::target("avx2")]] void lower_avx2(unsigned char const* in, unsigned char* out)
{
    __m256i v = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(in));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), simd::lower_ascii(v));
}
#endif

}

TEST(ByteScan, ScalarForms)
{
    EXPECT_TRUE(simd::in_range('5', '0', '9'));
    EXPECT_FALSE(simd::in_range('/', '0', '9'));
    EXPECT_FALSE(simd::in_range(0xB5, '0', '9'));
    // The range [0xFA, 0x05] wraps through 0xFF to 0x00, so 0x02 is inside and 0x06 is just past
    // the end.
    EXPECT_TRUE(simd::in_range(0x02, 0xFA, 0x05));
    EXPECT_FALSE(simd::in_range(0x06, 0xFA, 0x05));
    EXPECT_EQ(simd::lower_ascii('Q'), 'q');
    EXPECT_EQ(simd::lower_ascii('@'), '@');
    EXPECT_EQ(simd::lower_ascii('['), '[');
    // 0xC9 carries 'I' in its low seven bits but is not ASCII, so it must stay unchanged.
    EXPECT_EQ(simd::lower_ascii(0xC9), 0xC9);
}

TEST(ByteScan, EveryWidthAgreesWithTheScalarForm)
{
#if defined(__SSE2__)
    auto const bytes = every_byte();
    bool const avx2 = simd::best() == simd::Width::Avx2;
    for (auto const& r : kRanges) {
        SCOPED_TRACE(fmt::format("[{:#x}, {:#x}]", r.low, r.high));
        for (std::size_t at = 0; at < bytes.size(); at += 16) {
            // Thirty-two bytes holds the output of either width.
            unsigned char out[32];
            in_range_sse2(bytes.data() + at, r, out);
            for (std::size_t i = 0; i < 16; ++i)
                EXPECT_EQ(out[i], simd::in_range(bytes[at + i], r.low, r.high) ? 0xFF : 0) << "sse2 byte " << at + i;
            // AVX2 reads 32 bytes, so it runs only at offsets divisible by 32, keeping each read
            // within the 256-byte array.
            if (avx2 && at % 32 == 0) {
                in_range_avx2(bytes.data() + at, r, out);
                for (std::size_t i = 0; i < 32; ++i)
                    EXPECT_EQ(out[i], simd::in_range(bytes[at + i], r.low, r.high) ? 0xFF : 0) << "avx2 byte " << at + i;
            }
        }
    }
    for (std::size_t at = 0; at < bytes.size(); at += 16) {
        unsigned char out[32];
        lower_sse2(bytes.data() + at, out);
        for (std::size_t i = 0; i < 16; ++i)
            EXPECT_EQ(out[i], simd::lower_ascii(bytes[at + i])) << "sse2 byte " << at + i;
        if (avx2 && at % 32 == 0) {
            lower_avx2(bytes.data() + at, out);
            for (std::size_t i = 0; i < 32; ++i)
                EXPECT_EQ(out[i], simd::lower_ascii(bytes[at + i])) << "avx2 byte " << at + i;
        }
    }
#else
    GTEST_SKIP() << "no vector scans on this target";
#endif
}
