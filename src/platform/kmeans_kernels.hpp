#pragma once
// The inner loops of k-means, one portable form and one per vector width, and the choice of the
// widest this processor runs (platform::simd). Internal to kmeans.cpp.

#include <cstddef>

namespace platform::kmeans::kernels {

// Centroids are padded to a multiple of the widest vector (8 doubles) so every kernel reads
// whole vectors; the padding centroids are zero and never chosen.
inline constexpr std::size_t kLanePad = 8;

// The squared distance of two points: four running sums, added pairwise at the end.
double squared_distance(double const* a, double const* b, std::size_t dimensions);

// squared_distance of `count` consecutive rows to one point. The vector form keeps the four
// running sums of squared_distance as the four lanes of one register, with the multiply and
// the add apart (no FMA), so it gives the same bits; several rows at once hide the adds' latency.
using DistanceKernel = void (*)(double const* rows, std::size_t count, std::size_t d, double const* point, double* out);

// Dot products of `rows` consecutive rows (d columns each) with every centroid of `transposed`
// (d x padded, column c holding centroid c): out[r * padded + c]. Each product is the plain
// sum over j in column order, one multiply-add per step, so the vector kernels (which fuse the
// multiply-add) give the same bits as each other on any row count or thread count; the
// portable kernel rounds the product separately and may differ in the last bit.
using DotKernel = void (*)(double const* x, std::size_t rows, std::size_t d, double const* transposed, std::size_t padded, double* out);

void distances_portable(double const* rows, std::size_t count, std::size_t d, double const* point, double* out);
void dots_portable(double const* x, std::size_t rows, std::size_t d, double const* transposed, std::size_t padded, double* out);

#if defined(__x86_64__)
// kmeans_avx2.cpp and kmeans_avx512.cpp: to be called only where platform::simd says the
// processor has those instructions.
void distances_avx2(double const* rows, std::size_t count, std::size_t d, double const* point, double* out);
void dots_avx2(double const* x, std::size_t rows, std::size_t d, double const* transposed, std::size_t padded, double* out);
void dots_avx512(double const* x, std::size_t rows, std::size_t d, double const* transposed, std::size_t padded, double* out);
#endif

// The widest kernels this processor runs; the build itself assumes only the x86-64 baseline.
DistanceKernel best_distance_kernel();
DotKernel best_kernel();

}
