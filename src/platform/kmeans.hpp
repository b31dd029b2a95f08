#pragma once
// k-means over a dense row-major matrix of doubles: k-means++ seeding, Lloyd iterations,
// several runs keeping the lowest inertia. Deterministic: the generator starts from the
// given seed on every call, and every sum is taken over fixed blocks of rows in a fixed
// order, so the result is the same whatever the number of threads of the data-parallel
// pool it runs on. Distances to the centroids come from the rows' and centroids' norms and
// their products, taken with the widest vector code the CPU offers (AVX-512 or AVX2 with FMA,
// which agree bit for bit; on an older CPU the portable code may differ in the last bit, and
// so in a label on a near tie). Non-finite values count as 0; every label is below k.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "platform/expected.hpp"

namespace platform::parallel {
class Pool;
}

namespace platform::kmeans {

struct Settings {
    std::size_t clusters = 1;
    std::size_t runs = 10;
    double tolerance = 1e-4;        // relative to the data's mean per-column variance
    std::size_t max_iterations = 300;
    std::uint64_t seed = 0;
    parallel::Pool* pool = nullptr; // none: the process's shared data-parallel pool
};

struct Model {
    std::size_t clusters = 0;
    std::size_t dimensions = 0;
    std::vector<double> centroids;  // clusters x dimensions, row-major
    double inertia = 0;             // sum of squared distances to the nearest centroid
};

// `data` holds rows x dimensions values. Fails when there are fewer rows than clusters, no
// clusters, or a size that does not match.
Expected<Model> fit(std::span<double const> data, std::size_t rows, std::size_t dimensions, Settings const& settings);

// The number of the nearest centroid of every row (the lowest number on a tie).
std::vector<std::size_t> predict(Model const& model, std::span<double const> data, std::size_t rows, parallel::Pool* pool = nullptr);

}
