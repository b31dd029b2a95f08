#include "platform/kmeans.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include "platform/parallel.hpp"
#include "platform/seeded_random.hpp"

namespace platform::kmeans {

namespace {

// Rows per block of work. Partial sums are kept per block and added in block order, which
// makes every result independent of how blocks are spread over threads; small blocks let a
// busy core take fewer of them instead of holding back the whole step.
constexpr std::size_t kBlockRows = 64;

struct Matrix {
    std::span<double const> values;
    std::size_t rows;
    std::size_t dimensions;
    parallel::Pool* pool;

    double const* row(std::size_t i) const { return values.data() + i * dimensions; }
};

double squared_distance(double const* a, double const* b, std::size_t dimensions)
{
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    std::size_t j = 0;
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

std::size_t block_count(std::size_t rows)
{
    return (rows + kBlockRows - 1) / kBlockRows;
}

template<class PerBlock>
void for_each_block(parallel::Pool& pool, std::size_t rows, PerBlock&& per_block)
{
    pool.for_each(block_count(rows), [&](std::size_t first, std::size_t last) {
        for (std::size_t block = first; block != last; ++block)
            per_block(block, block * kBlockRows, std::min(rows, (block + 1) * kBlockRows));
    });
}

// Nearest centroid of every row and the squared distance to it.
void assign(Matrix const& data, std::vector<double> const& centroids, std::size_t clusters, std::vector<std::size_t>& labels,
    std::vector<double>& distances)
{
    for_each_block(*data.pool, data.rows, [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            std::size_t best = 0;
            double best_distance = std::numeric_limits<double>::infinity();
            for (std::size_t c = 0; c < clusters; ++c) {
                double distance = squared_distance(data.row(i), centroids.data() + c * data.dimensions, data.dimensions);
                if (distance < best_distance) {
                    best_distance = distance;
                    best = c;
                }
            }
            labels[i] = best;
            distances[i] = std::isfinite(best_distance) ? best_distance : 0.0;
        }
    });
}

double ordered_sum(parallel::Pool& pool, std::vector<double> const& values)
{
    // Per-block sums, then the blocks in order: the same additions on any thread count.
    std::vector<double> partial(block_count(values.size()), 0.0);
    for_each_block(pool, values.size(), [&](std::size_t block, std::size_t begin, std::size_t end) {
        double sum = 0;
        for (std::size_t i = begin; i < end; ++i)
            sum += values[i];
        partial[block] = sum;
    });
    double total = 0;
    for (double sum : partial)
        total += sum;
    return total;
}

// New centroids as the means of their rows; a cluster that lost every row keeps its centroid.
std::vector<double> recompute(Matrix const& data, std::vector<std::size_t> const& labels, std::vector<double> const& old, std::size_t clusters)
{
    std::size_t const d = data.dimensions;
    std::size_t const blocks = block_count(data.rows);
    std::vector<double> sums(blocks * clusters * d, 0.0);
    std::vector<std::size_t> counts(blocks * clusters, 0);
    for_each_block(*data.pool, data.rows, [&](std::size_t block, std::size_t begin, std::size_t end) {
        double* block_sums = sums.data() + block * clusters * d;
        std::size_t* block_counts = counts.data() + block * clusters;
        for (std::size_t i = begin; i < end; ++i) {
            std::size_t c = labels[i];
            double const* row = data.row(i);
            double* target = block_sums + c * d;
            for (std::size_t j = 0; j < d; ++j)
                target[j] += row[j];
            ++block_counts[c];
        }
    });
    std::vector<double> centroids(clusters * d, 0.0);
    std::vector<std::size_t> total_counts(clusters, 0);
    for (std::size_t block = 0; block < blocks; ++block) {
        for (std::size_t c = 0; c < clusters; ++c) {
            total_counts[c] += counts[block * clusters + c];
            double const* from = sums.data() + (block * clusters + c) * d;
            double* to = centroids.data() + c * d;
            for (std::size_t j = 0; j < d; ++j)
                to[j] += from[j];
        }
    }
    for (std::size_t c = 0; c < clusters; ++c) {
        double* centroid = centroids.data() + c * d;
        if (total_counts[c] == 0) {
            std::copy_n(old.data() + c * d, d, centroid);
            continue;
        }
        double scale = 1.0 / static_cast<double>(total_counts[c]);
        for (std::size_t j = 0; j < d; ++j)
            centroid[j] *= scale;
    }
    return centroids;
}

// k-means++: the first centroid uniformly, each next one with probability proportional to
// the squared distance to the nearest centroid so far (uniformly when all are 0).
std::vector<double> seed_centroids(Matrix const& data, std::size_t clusters, SeededRandom& random)
{
    std::size_t const d = data.dimensions;
    std::vector<double> centroids(clusters * d, 0.0);
    auto choose = [&](std::size_t c, std::size_t row) { std::copy_n(data.row(row), d, centroids.data() + c * d); };
    choose(0, random.below(data.rows));
    std::vector<double> nearest(data.rows, std::numeric_limits<double>::infinity());
    for (std::size_t c = 1; c < clusters; ++c) {
        double const* latest = centroids.data() + (c - 1) * d;
        for_each_block(*data.pool, data.rows, [&](std::size_t, std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i)
                nearest[i] = std::min(nearest[i], squared_distance(data.row(i), latest, d));
        });
        double total = ordered_sum(*data.pool, nearest);
        std::size_t picked = data.rows - 1;
        if (total > 0 && std::isfinite(total)) {
            double target = random.uniform() * total;
            double running = 0;
            for (std::size_t i = 0; i < data.rows; ++i) {
                running += nearest[i];
                if (running > target) {
                    picked = i;
                    break;
                }
            }
        } else {
            picked = random.below(data.rows);
        }
        choose(c, picked);
    }
    return centroids;
}

double mean_column_variance(Matrix const& data)
{
    std::size_t const d = data.dimensions;
    if (d == 0 || data.rows == 0)
        return 0;
    std::vector<double> mean(d, 0.0);
    for (std::size_t i = 0; i < data.rows; ++i)
        for (std::size_t j = 0; j < d; ++j)
            mean[j] += data.row(i)[j];
    for (double& m : mean)
        m /= static_cast<double>(data.rows);
    double total = 0;
    for (std::size_t i = 0; i < data.rows; ++i)
        total += squared_distance(data.row(i), mean.data(), d);
    return total / static_cast<double>(data.rows) / static_cast<double>(d);
}

Model run_once(Matrix const& data, Settings const& settings, double tolerance, SeededRandom& random)
{
    std::size_t const k = settings.clusters;
    std::size_t const d = data.dimensions;
    std::vector<double> centroids = seed_centroids(data, k, random);
    std::vector<std::size_t> labels(data.rows, 0);
    std::vector<double> distances(data.rows, 0.0);
    for (std::size_t iteration = 0; iteration < settings.max_iterations; ++iteration) {
        assign(data, centroids, k, labels, distances);
        std::vector<double> next = recompute(data, labels, centroids, k);
        double shift = 0;
        for (std::size_t c = 0; c < k; ++c)
            shift += squared_distance(next.data() + c * d, centroids.data() + c * d, d);
        centroids = std::move(next);
        if (shift <= tolerance)
            break;
    }
    assign(data, centroids, k, labels, distances);
    return { k, d, std::move(centroids), ordered_sum(*data.pool, distances) };
}

}

Expected<Model> fit(std::span<double const> values, std::size_t rows, std::size_t dimensions, Settings const& settings)
{
    if (settings.clusters == 0)
        return std::unexpected(std::string("the number of clusters must be at least 1"));
    if (rows < settings.clusters)
        return std::unexpected(fmt::format("{} rows cannot form {} clusters", rows, settings.clusters));
    if (values.size() != rows * dimensions)
        return std::unexpected(fmt::format("{} values do not make {} rows of {} columns", values.size(), rows, dimensions));

    // Infinities and NaNs would poison every distance they touch.
    std::vector<double> clean(values.begin(), values.end());
    for (double& value : clean) {
        if (!std::isfinite(value))
            value = 0.0;
    }
    Matrix data { clean, rows, dimensions, settings.pool ? settings.pool : &parallel::shared() };
    double tolerance = settings.tolerance * mean_column_variance(data);

    SeededRandom random(settings.seed);
    Model best;
    bool have_best = false;
    for (std::size_t run = 0; run < std::max<std::size_t>(1, settings.runs); ++run) {
        Model model = run_once(data, settings, tolerance, random);
        if (!have_best || model.inertia < best.inertia) {
            best = std::move(model);
            have_best = true;
        }
    }
    return best;
}

std::vector<std::size_t> predict(Model const& model, std::span<double const> values, std::size_t rows, parallel::Pool* pool)
{
    std::vector<double> clean(values.begin(), values.end());
    for (double& value : clean) {
        if (!std::isfinite(value))
            value = 0.0;
    }
    Matrix data { clean, rows, model.dimensions, pool ? pool : &parallel::shared() };
    std::vector<std::size_t> labels(rows, 0);
    std::vector<double> distances(rows, 0.0);
    if (model.clusters > 0 && clean.size() == rows * model.dimensions)
        assign(data, model.centroids, model.clusters, labels, distances);
    return labels;
}

}
