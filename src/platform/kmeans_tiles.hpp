#pragma once
// The dot-product kernel of k-means written once over the vector: `Lanes` gives its width
// (kWidth doubles) and its operations (zero, load, broadcast, fmadd, store). Included by one file
// per width, after that file has set its instructions, with a Lanes of its own (so that no two
// widths share an instantiation).

#include <algorithm>
#include <cstddef>

namespace platform::kmeans::kernels {

// R rows against G vectors of centroids, all accumulators in registers.
template<class Lanes, int R, int G>
inline void tile(double const* x, std::size_t d, double const* transposed, std::size_t padded, double* out)
{
    using Vector = typename Lanes::Vector;
    constexpr std::size_t kWidth = Lanes::kWidth;
    Vector acc[R][G];
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 3
        for (int g = 0; g < G; ++g)
            acc[r][g] = Lanes::zero();
    for (std::size_t j = 0; j < d; ++j) {
        Vector column[G];
#pragma GCC unroll 3
        for (int g = 0; g < G; ++g)
            column[g] = Lanes::load(transposed + j * padded + kWidth * g);
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) {
            Vector value = Lanes::broadcast(x + r * d + j);
#pragma GCC unroll 3
            for (int g = 0; g < G; ++g)
                acc[r][g] = Lanes::fmadd(value, column[g], acc[r][g]);
        }
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 3
        for (int g = 0; g < G; ++g)
            Lanes::store(out + r * padded + kWidth * g, acc[r][g]);
}

template<class Lanes, int R>
inline void tile_rows(double const* x, std::size_t d, double const* transposed, std::size_t padded, double* out)
{
    constexpr std::size_t kWidth = Lanes::kWidth;
    std::size_t const vectors = padded / kWidth;
    for (std::size_t g = 0; g < vectors; g += 3) {
        switch (std::min<std::size_t>(3, vectors - g)) {
        case 3: tile<Lanes, R, 3>(x, d, transposed + kWidth * g, padded, out + kWidth * g); break;
        case 2: tile<Lanes, R, 2>(x, d, transposed + kWidth * g, padded, out + kWidth * g); break;
        default: tile<Lanes, R, 1>(x, d, transposed + kWidth * g, padded, out + kWidth * g); break;
        }
    }
}

template<class Lanes>
inline void dots(double const* x, std::size_t rows, std::size_t d, double const* transposed, std::size_t padded, double* out)
{
    std::size_t r = 0;
    for (; r + 4 <= rows; r += 4)
        tile_rows<Lanes, 4>(x + r * d, d, transposed, padded, out + r * padded);
    switch (rows - r) {
    case 3: tile_rows<Lanes, 3>(x + r * d, d, transposed, padded, out + r * padded); break;
    case 2: tile_rows<Lanes, 2>(x + r * d, d, transposed, padded, out + r * padded); break;
    case 1: tile_rows<Lanes, 1>(x + r * d, d, transposed, padded, out + r * padded); break;
    default: break;
    }
}

}
