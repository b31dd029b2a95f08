// Everything after the pragmas below is compiled for AVX-512: only the kernels that
// kmeans_kernels.cpp calls where the processor has it. The standard headers come first, so that
// none of their code is built for AVX-512 too. CMakeLists.txt builds this file without
// floating-point contraction, so a multiply and an add written apart stay apart, as in the
// portable kernels.

#include <algorithm>
#include <cstddef>

#include "platform/kmeans_kernels.hpp"

#if defined(__x86_64__)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC target("avx512f")
#endif
#include <immintrin.h>

#include "platform/kmeans_tiles.hpp"

namespace platform::kmeans::kernels {

namespace {

struct Avx512 {
    using Vector = __m512d;
    static constexpr std::size_t kWidth = 8;
    static Vector zero() { return _mm512_setzero_pd(); }
    static Vector load(double const* at) { return _mm512_loadu_pd(at); }
    static Vector broadcast(double const* at) { return _mm512_set1_pd(*at); }
    static Vector fmadd(Vector a, Vector b, Vector c) { return _mm512_fmadd_pd(a, b, c); }
    static void store(double* at, Vector value) { _mm512_storeu_pd(at, value); }
};

}

void dots_avx512(double const* x, std::size_t rows, std::size_t d, double const* transposed, std::size_t padded, double* out)
{
    dots<Avx512>(x, rows, d, transposed, padded, out);
}

}

#if defined(__clang__)
#pragma clang attribute pop
#endif

#endif
