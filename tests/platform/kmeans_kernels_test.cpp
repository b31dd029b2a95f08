// Every k-means kernel this processor can run, on the same inputs: the vector forms must give
// the bits their contract promises, so a machine that picks another width labels the same.

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "platform/kmeans_kernels.hpp"
#include "platform/seeded_random.hpp"
#include "platform/simd.hpp"

namespace kernels = platform::kmeans::kernels;

namespace {

struct Shape {
    std::size_t rows;
    std::size_t dimensions;
    std::size_t padded; // centroids, a multiple of kLanePad
};

// Tails of every length against the tiles' row and column steps, and the embedder's width.
constexpr Shape kShapes[] = { { 1, 1, 8 }, { 3, 5, 8 }, { 7, 13, 16 }, { 13, 384, 24 }, { 17, 3, 40 }, { 64, 7, 8 } };

std::vector<double> uniform_values(std::size_t count, std::uint64_t seed)
{
    platform::SeededRandom random(seed);
    std::vector<double> values(count);
    for (auto& value : values)
        value = random.uniform() * 10 - 5;
    return values;
}

}

TEST(KMeansKernels, DotKernelsOfEveryWidthAgree)
{
    struct Kernel {
        char const* name;
        kernels::DotKernel run;
        bool available;
    };
    [[maybe_unused]] auto const& cpu = platform::simd::features();
    std::vector<Kernel> const fused = {
#if defined(__x86_64__)
        { "AVX2", &kernels::dots_avx2, cpu.avx2 && cpu.fma },
        { "AVX-512", &kernels::dots_avx512, cpu.avx512f },
#endif
    };
    for (auto const& shape : kShapes) {
        SCOPED_TRACE(testing::Message() << shape.rows << " rows x " << shape.dimensions << ", " << shape.padded << " centroids");
        auto const x = uniform_values(shape.rows * shape.dimensions, shape.rows * 131 + shape.dimensions);
        auto const transposed = uniform_values(shape.dimensions * shape.padded, shape.padded * 17 + shape.dimensions);
        std::vector<double> portable(shape.rows * shape.padded);
        kernels::dots_portable(x.data(), shape.rows, shape.dimensions, transposed.data(), shape.padded, portable.data());
        std::vector<double> first_fused;
        for (auto const& kernel : fused) {
            if (!kernel.available)
                continue;
            SCOPED_TRACE(kernel.name);
            std::vector<double> out(shape.rows * shape.padded, std::nan(""));
            kernel.run(x.data(), shape.rows, shape.dimensions, transposed.data(), shape.padded, out.data());
            for (std::size_t i = 0; i < out.size(); ++i)
                ASSERT_NEAR(out[i], portable[i], 1e-9 * (1 + std::fabs(portable[i]))) << "product " << i;
            // The fused kernels round alike, so they must give the same bits as each other.
            if (first_fused.empty())
                first_fused = out;
            else
                ASSERT_EQ(out, first_fused);
        }
    }
}

TEST(KMeansKernels, DistanceKernelGivesThePortableBits)
{
#if defined(__x86_64__)
    if (!platform::simd::features().avx2)
        GTEST_SKIP() << "no AVX2 on this processor";
    for (auto const& shape : kShapes) {
        SCOPED_TRACE(testing::Message() << shape.rows << " rows x " << shape.dimensions);
        auto const rows = uniform_values(shape.rows * shape.dimensions, shape.rows * 7 + shape.dimensions);
        auto const point = uniform_values(shape.dimensions, shape.dimensions * 3 + 1);
        std::vector<double> portable(shape.rows), vector(shape.rows, std::nan(""));
        kernels::distances_portable(rows.data(), shape.rows, shape.dimensions, point.data(), portable.data());
        kernels::distances_avx2(rows.data(), shape.rows, shape.dimensions, point.data(), vector.data());
        ASSERT_EQ(vector, portable);
    }
#else
    GTEST_SKIP() << "no vector distance kernel on this architecture";
#endif
}
