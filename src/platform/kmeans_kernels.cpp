/*
 * Computes squared distances and centroid dot products for k-means in portable loops, and picks at
 * run time which form of each the rest of the code calls: a vector kernel where simd::features
 * reports its instructions, the portable one otherwise.
 */
#include "platform/kmeans_kernels.hpp"

#include <algorithm>

#include "platform/simd.hpp"

namespace platform::kmeans::kernels {

double squared_distance(double const* a, double const* b, std::size_t dimensions)
{
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    std::size_t j = 0;
    // Whole groups of four go to the four sums, and the last zero to three dimensions all go to
    // s0. With six dimensions, j runs 0 to 3 here and 4 and 5 below.
    for (; j + 4 <= dimensions; j += 4) {
        double d0 = a[j] - b[j], d1 = a[j + 1] - b[j + 1], d2 = a[j + 2] - b[j + 2], d3 = a[j + 3] - b[j + 3];
        s0 += d0 * d0;
        s1 += d1 * d1;
        s2 += d2 * d2;
        s3 += d3 * d3;
    }
    for (; j < dimensions; ++j) {
        double d = a[j] - b[j];
        s0 += d * d;
    }
    return (s0 + s1) + (s2 + s3);
}

void distances_portable(double const* rows, std::size_t count, std::size_t d, double const* point, double* out)
{
    for (std::size_t i = 0; i < count; ++i)
        out[i] = squared_distance(rows + i * d, point, d);
}

void dots_portable(double const* x, std::size_t rows, std::size_t d, double const* transposed, std::size_t padded, double* out)
{
    for (std::size_t r = 0; r < rows; ++r) {
        double* o = out + r * padded;
        // The row's outputs are summed with +=, so they must start at zero.
        std::fill_n(o, padded, 0.0);
        double const* row = x + r * d;
        for (std::size_t j = 0; j < d; ++j) {
            double const value = row[j];
            double const* column = transposed + j * padded;
            for (std::size_t c = 0; c < padded; ++c)
                o[c] += value * column[c];
        }
    }
}

DistanceKernel best_distance_kernel()
{
#if defined(__x86_64__)
    if (simd::features().avx2)
        return &distances_avx2;
#endif
    return &distances_portable;
}

DotKernel best_kernel()
{
#if defined(__x86_64__)
    // AVX-512 is tried first as the wider form. Its fmadd belongs to AVX-512F itself, while the
    // AVX2 kernel also needs the separate FMA flag.
    if (simd::features().avx512f)
        return &dots_avx512;
    if (simd::features().avx2 && simd::features().fma)
        return &dots_avx2;
#endif
    return &dots_portable;
}

}
