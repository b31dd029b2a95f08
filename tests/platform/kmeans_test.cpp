/*
 * Checks kmeans::fit and predict. Separated blobs must be recovered, and labels and inertia must
 * be bit-identical whatever the pool size. Each label must be the brute-force nearest centroid,
 * even on shapes that leave partial tiles. Degenerate data must stay in range, and impossible
 * shapes must be refused. blobs() and settings() fix their seeds, so every run sees the same data
 * and starting choices.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "platform/kmeans.hpp"
#include "platform/parallel.hpp"
#include "platform/seeded_random.hpp"

namespace kmeans = platform::kmeans;

namespace {

// `per_blob` points around each of `centres` (d = 2), in blob order.
std::vector<double> blobs(std::vector<std::pair<double, double>> const& centres, std::size_t per_blob, double spread)
{
    // A fixed seed, whatever the centres, makes the data the same on every run; each row is stored
    // as x then y.
    platform::SeededRandom random(7);
    std::vector<double> data;
    for (auto [x, y] : centres) {
        for (std::size_t i = 0; i < per_blob; ++i) {
            data.push_back(x + (random.uniform() - 0.5) * spread);
            data.push_back(y + (random.uniform() - 0.5) * spread);
        }
    }
    return data;
}

// Seed 42 makes fit repeatable; every other Settings field keeps its default.
kmeans::Settings settings(std::size_t k)
{
    kmeans::Settings s;
    s.clusters = k;
    s.seed = 42;
    return s;
}

}

TEST(KMeans, FindsWellSeparatedBlobs)
{
    auto data = blobs({ { 0, 0 }, { 100, 0 }, { 0, 100 }, { 100, 100 } }, 50, 2.0);
    auto model = kmeans::fit(data, 200, 2, settings(4));
    ASSERT_TRUE(model) << model.error();
    auto labels = kmeans::predict(*model, data, 200);
    std::set<std::size_t> distinct;
    // Every point must share its blob's first label, and those four first labels must all differ,
    // so no two blobs share a cluster.
    for (std::size_t blob = 0; blob < 4; ++blob) {
        for (std::size_t i = 1; i < 50; ++i)
            EXPECT_EQ(labels[blob * 50 + i], labels[blob * 50]) << "blob " << blob << " point " << i;
        distinct.insert(labels[blob * 50]);
    }
    EXPECT_EQ(distinct.size(), 4u);
    // With spread 2 and uniform() in [0, 1), each point lies within 1 of its blob centre on both
    // axes, so its squared distance is at most 2. A centroid at the blob mean can only lower that
    // sum, so inertia stays under 200 × 2.
    EXPECT_LT(model->inertia, 200 * 2.0);
}

TEST(KMeans, SameLabelsOnAnyNumberOfThreads)
{
    platform::SeededRandom random(3);
    std::vector<double> data(3000 * 16);
    for (auto& value : data)
        value = random.uniform();
    // Each run builds its own pool of the given size and hands it to both fit and predict.
    auto run_with = [&](int threads) {
        platform::parallel::Pool pool(threads);
        auto with_pool = settings(12);
        with_pool.pool = &pool;
        auto model = kmeans::fit(data, 3000, 16, with_pool);
        return std::pair { kmeans::predict(*model, data, 3000, &pool), model->inertia };
    };
    auto one = run_with(1);
    auto eight = run_with(8);
    EXPECT_EQ(one.first, eight.first);
    EXPECT_EQ(one.second, eight.second); // bit for bit: the same additions in the same order
    EXPECT_EQ(run_with(8), eight);       // and every run
}

// The distance pass works in tiles of rows and of centroids; shapes that leave partial tiles
// (rows not a multiple of 4, more centroids than one tile, odd column counts) must still give
// every row its nearest centroid and the inertia of those labels.
TEST(KMeans, NearestCentroidOnEveryShape)
{
    struct Case {
        std::size_t rows;
        std::size_t dimensions;
        std::size_t clusters;
    };
    constexpr Case kCases[] = { { 203, 13, 27 }, { 130, 7, 9 }, { 67, 384, 20 }, { 5, 1, 5 }, { 50, 3, 50 }, { 150, 5, 37 } };
    for (auto const& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.rows << " x " << c.dimensions << ", k " << c.clusters);
        platform::SeededRandom random(c.rows * 31 + c.clusters);
        std::vector<double> data(c.rows * c.dimensions);
        for (auto& value : data)
            value = random.uniform() * 10 - 5;
        auto model = kmeans::fit(data, c.rows, c.dimensions, settings(c.clusters));
        ASSERT_TRUE(model) << model.error();
        auto labels = kmeans::predict(*model, data, c.rows);
        ASSERT_EQ(labels.size(), c.rows);
        double inertia = 0;
        for (std::size_t i = 0; i < c.rows; ++i) {
            // A brute-force check: min_element keeps the first of equal distances, so predict must
            // also give ties to the lower centroid index.
            std::vector<double> distances(c.clusters, 0.0);
            for (std::size_t k = 0; k < c.clusters; ++k)
                for (std::size_t j = 0; j < c.dimensions; ++j) {
                    double difference = data[i * c.dimensions + j] - model->centroids[k * c.dimensions + j];
                    distances[k] += difference * difference;
                }
            auto nearest = static_cast<std::size_t>(std::min_element(distances.begin(), distances.end()) - distances.begin());
            ASSERT_EQ(labels[i], nearest) << "row " << i;
            inertia += distances[nearest];
        }
        // The tolerance is relative, since this loop adds the distances in its own order.
        EXPECT_NEAR(model->inertia, inertia, 1e-9 * std::max(1.0, inertia));
    }
}

TEST(KMeans, DegenerateInputsStayInRange)
{
    struct Case {
        char const* name;
        std::vector<double> data;
        std::size_t rows;
        std::size_t dimensions;
        std::size_t clusters;
    };
    double const nan = std::numeric_limits<double>::quiet_NaN();
    double const inf = std::numeric_limits<double>::infinity();
    // Identical points leave three clusters with only one distinct value. Zero columns give every
    // row distance 0 to every centroid. Each case must still fit, with finite inertia and labels
    // below clusters.
    Case const kCases[] = {
        { "identical points", std::vector<double>(10 * 3, 0.25), 10, 3, 3 },
        { "as many clusters as points", { 1, 2, 3 }, 3, 1, 3 },
        { "non-finite values", { nan, 1, inf, 2, -inf, 3, 0, nan }, 4, 2, 3 },
        { "zero columns", {}, 5, 0, 3 },
        { "one point", { 4, 4 }, 1, 2, 1 },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        auto model = kmeans::fit(c.data, c.rows, c.dimensions, settings(c.clusters));
        ASSERT_TRUE(model) << model.error();
        EXPECT_TRUE(std::isfinite(model->inertia));
        auto labels = kmeans::predict(*model, c.data, c.rows);
        ASSERT_EQ(labels.size(), c.rows);
        for (auto label : labels)
            EXPECT_LT(label, c.clusters);
    }
}

TEST(KMeans, RefusesImpossibleShapes)
{
    // These are three clusters from two rows, five values for a 2 × 2 shape, and zero clusters.
    EXPECT_FALSE(kmeans::fit(std::vector<double>(4), 2, 2, settings(3)));
    EXPECT_FALSE(kmeans::fit(std::vector<double>(5), 2, 2, settings(1)));
    EXPECT_FALSE(kmeans::fit(std::vector<double>(4), 2, 2, settings(0)));
}
