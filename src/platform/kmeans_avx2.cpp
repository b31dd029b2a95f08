// Everything after the pragmas below is compiled for AVX2 and FMA: only the kernels that
// kmeans_kernels.cpp calls where the processor has it. The standard headers come first, so that
// none of their code is built for AVX2 and FMA too. CMakeLists.txt builds this file without
// floating-point contraction, so a multiply and an add written apart stay apart, as in the
// portable kernels.

#include <algorithm>
#include <cstddef>

#include "platform/kmeans_kernels.hpp"

#if defined(__x86_64__)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC target("avx2,fma")
#endif
#include <immintrin.h>

#include "platform/kmeans_tiles.hpp"

namespace platform::kmeans::kernels {

namespace {

struct Avx2 {
    using Vector = __m256d;
    static constexpr std::size_t kWidth = 4;
    static Vector zero() { return _mm256_setzero_pd(); }
    static Vector load(double const* at) { return _mm256_loadu_pd(at); }
    static Vector broadcast(double const* at) { return _mm256_broadcast_sd(at); }
    static Vector fmadd(Vector a, Vector b, Vector c) { return _mm256_fmadd_pd(a, b, c); }
    static void store(double* at, Vector value) { _mm256_storeu_pd(at, value); }
};

template<int R>
inline void distance_tile_avx2(double const* rows, std::size_t d, double const* point, double* out)
{
    __m256d sums[R];
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r)
        sums[r] = _mm256_setzero_pd();
    std::size_t j = 0;
    for (; j + 4 <= d; j += 4) {
        __m256d p = _mm256_loadu_pd(point + j);
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) {
            __m256d difference = _mm256_sub_pd(_mm256_loadu_pd(rows + r * d + j), p);
            sums[r] = _mm256_add_pd(sums[r], _mm256_mul_pd(difference, difference));
        }
    }
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) {
        alignas(32) double s[4];
        _mm256_store_pd(s, sums[r]);
        for (std::size_t t = j; t < d; ++t) {
            double difference = rows[r * d + t] - point[t];
            s[0] += difference * difference;
        }
        out[r] = (s[0] + s[1]) + (s[2] + s[3]);
    }
}

}

void distances_avx2(double const* rows, std::size_t count, std::size_t d, double const* point, double* out)
{
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4)
        distance_tile_avx2<4>(rows + i * d, d, point, out + i);
    for (; i < count; ++i)
        distance_tile_avx2<1>(rows + i * d, d, point, out + i);
}

void dots_avx2(double const* x, std::size_t rows, std::size_t d, double const* transposed, std::size_t padded, double* out)
{
    dots<Avx2>(x, rows, d, transposed, padded, out);
}

}

#if defined(__clang__)
#pragma clang attribute pop
#endif

#endif
