#include "platform/kmeans.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include "platform/kmeans_kernels.hpp"
#include "platform/parallel.hpp"
#include "platform/seeded_random.hpp"

namespace platform::kmeans {

namespace {

using namespace kernels;

// Rows per block of work: the rows whose products with the centroids are taken together, and
// the unit of the passes that need no sums. Partial sums are kept per block (or per chunk,
// below) and added in order, which makes every result independent of how the work is spread
// over threads; small blocks let a busy core take fewer of them.
constexpr std::size_t kBlockRows = 64;


struct Matrix {
    std::span<double const> values;
    std::size_t rows;
    std::size_t dimensions;
    parallel::Pool* pool;

    double const* row(std::size_t i) const { return values.data() + i * dimensions; }
};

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

// The squared norm of every row, taken once per call: the distances below need it on every pass.
std::vector<double> row_norms(Matrix const& data)
{
    std::vector<double> norms(data.rows, 0.0);
    for_each_block(*data.pool, data.rows, [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            double const* row = data.row(i);
            double sum = 0;
            for (std::size_t j = 0; j < data.dimensions; ++j)
                sum += row[j] * row[j];
            norms[i] = sum;
        }
    });
    return norms;
}

// The centroids as the distance pass reads them: transposed and padded, with their squared
// norms. Its buffers live as long as the call and are refilled on every pass.
class Centroids {
public:
    Centroids(std::size_t clusters, std::size_t dimensions)
        : m_clusters(clusters)
        , m_dimensions(dimensions)
        , m_padded((clusters + kLanePad - 1) / kLanePad * kLanePad)
        , m_transposed(dimensions * m_padded, 0.0)
        , m_norms(clusters, 0.0)
    {
    }

    void load(std::vector<double> const& centroids)
    {
        for (std::size_t c = 0; c < m_clusters; ++c) {
            double const* centroid = centroids.data() + c * m_dimensions;
            double norm = 0;
            for (std::size_t j = 0; j < m_dimensions; ++j) {
                m_transposed[j * m_padded + c] = centroid[j];
                norm += centroid[j] * centroid[j];
            }
            m_norms[c] = norm;
        }
    }

    std::size_t clusters() const { return m_clusters; }
    std::size_t padded() const { return m_padded; }
    double const* transposed() const { return m_transposed.data(); }
    double norm(std::size_t c) const { return m_norms[c]; }

private:
    std::size_t m_clusters;
    std::size_t m_dimensions;
    std::size_t m_padded;
    std::vector<double> m_transposed;
    std::vector<double> m_norms;
};

// Rows go in a fixed number of chunks, whatever the number of threads: each chunk keeps its
// own sums per cluster, and the chunks are added in chunk order, so every sum is the same on
// any thread count. Few chunks keep those sums small (chunks x k x d); enough of them keep
// eight cores busy when one of them is slow.
constexpr std::size_t kChunks = 32;

// The rows' sums and counts per cluster and chunk, filled while the rows are labelled so the
// rows are read once per iteration. Allocated once per fit.
class ChunkSums {
public:
    ChunkSums(std::size_t rows, std::size_t clusters, std::size_t dimensions)
        : m_chunk_rows(std::max(kBlockRows, (rows + kChunks - 1) / kChunks))
        , m_chunks((rows + m_chunk_rows - 1) / m_chunk_rows)
        , m_clusters(clusters)
        , m_dimensions(dimensions)
        , m_sums(m_chunks * clusters * dimensions, 0.0)
        , m_counts(m_chunks * clusters, 0)
    {
    }

    std::size_t chunk_rows() const { return m_chunk_rows; }
    double* sums(std::size_t chunk) { return m_sums.data() + chunk * m_clusters * m_dimensions; }
    std::size_t* counts(std::size_t chunk) { return m_counts.data() + chunk * m_clusters; }

    // New centroids as the means of their rows; a cluster that lost every row keeps its centroid.
    void means(parallel::Pool& pool, std::vector<double> const& old, std::vector<double>& next)
    {
        std::size_t const d = m_dimensions;
        pool.for_each(m_clusters, [&](std::size_t first, std::size_t last) {
            for (std::size_t c = first; c != last; ++c) {
                double* centroid = next.data() + c * d;
                std::size_t count = 0;
                std::fill_n(centroid, d, 0.0);
                for (std::size_t chunk = 0; chunk < m_chunks; ++chunk) {
                    count += counts(chunk)[c];
                    double const* from = sums(chunk) + c * d;
                    for (std::size_t j = 0; j < d; ++j)
                        centroid[j] += from[j];
                }
                if (count == 0) {
                    std::copy_n(old.data() + c * d, d, centroid);
                    continue;
                }
                double const scale = 1.0 / static_cast<double>(count);
                for (std::size_t j = 0; j < d; ++j)
                    centroid[j] *= scale;
            }
        });
    }

private:
    std::size_t m_chunk_rows;
    std::size_t m_chunks;
    std::size_t m_clusters;
    std::size_t m_dimensions;
    std::vector<double> m_sums;
    std::vector<std::size_t> m_counts;
};

// Nearest centroid of every row (the lowest number on a tie), from |x|^2 - 2 x.c + |c|^2 with
// the products taken a block of rows against all centroids at once; with `sums`, also each
// cluster's sum of rows, taken while the block is still in cache. True when some label changed.
bool assign(Matrix const& data, std::vector<double> const& norms, Centroids const& centroids, std::vector<std::size_t>& labels,
    ChunkSums* sums = nullptr)
{
    DotKernel const kernel = best_kernel();
    std::size_t const d = data.dimensions;
    std::size_t const padded = centroids.padded();
    std::size_t const chunk_rows = sums ? sums->chunk_rows() : kBlockRows;
    std::atomic<bool> changed = false;
    data.pool->for_each((data.rows + chunk_rows - 1) / chunk_rows, [&](std::size_t first, std::size_t last) {
        thread_local std::vector<double> products;
        products.resize(kBlockRows * padded);
        bool chunk_changed = false;
        for (std::size_t chunk = first; chunk != last; ++chunk) {
            double* chunk_sums = sums ? sums->sums(chunk) : nullptr;
            std::size_t* chunk_counts = sums ? sums->counts(chunk) : nullptr;
            if (sums) {
                std::fill_n(chunk_sums, centroids.clusters() * d, 0.0);
                std::fill_n(chunk_counts, centroids.clusters(), 0);
            }
            std::size_t const chunk_end = std::min(data.rows, (chunk + 1) * chunk_rows);
            for (std::size_t begin = chunk * chunk_rows; begin < chunk_end; begin += kBlockRows) {
                std::size_t const end = std::min(chunk_end, begin + kBlockRows);
                kernel(data.row(begin), end - begin, d, centroids.transposed(), padded, products.data());
                for (std::size_t i = begin; i < end; ++i) {
                    double const* dot = products.data() + (i - begin) * padded;
                    std::size_t best = 0;
                    double best_distance = std::numeric_limits<double>::infinity();
                    for (std::size_t c = 0; c < centroids.clusters(); ++c) {
                        double distance = norms[i] - 2.0 * dot[c] + centroids.norm(c);
                        if (distance < best_distance) {
                            best_distance = distance;
                            best = c;
                        }
                    }
                    chunk_changed |= labels[i] != best;
                    labels[i] = best;
                    if (sums) {
                        double* target = chunk_sums + best * d;
                        double const* row = data.row(i);
                        for (std::size_t j = 0; j < d; ++j)
                            target[j] += row[j];
                        ++chunk_counts[best];
                    }
                }
            }
        }
        if (chunk_changed)
            changed.store(true, std::memory_order_relaxed);
    });
    return changed.load();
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

// The sum of squared distances of the rows to their centroids, taken from the differences
// (not from norms) so it carries no cancellation error.
double inertia(Matrix const& data, std::vector<double> const& centroids, std::vector<std::size_t> const& labels)
{
    std::vector<double> distances(data.rows, 0.0);
    for_each_block(*data.pool, data.rows, [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            double distance = squared_distance(data.row(i), centroids.data() + labels[i] * data.dimensions, data.dimensions);
            distances[i] = std::isfinite(distance) ? distance : 0.0;
        }
    });
    return ordered_sum(*data.pool, distances);
}

// k-means++: the first centroid uniformly, each next one with probability proportional to
// the squared distance to the nearest centroid so far (uniformly when all are 0).
std::vector<double> seed_centroids(Matrix const& data, std::size_t clusters, SeededRandom& random, std::vector<double>& nearest)
{
    std::size_t const d = data.dimensions;
    std::vector<double> centroids(clusters * d, 0.0);
    auto choose = [&](std::size_t c, std::size_t row) { std::copy_n(data.row(row), d, centroids.data() + c * d); };
    choose(0, random.below(data.rows));
    std::fill(nearest.begin(), nearest.end(), std::numeric_limits<double>::infinity());
    DistanceKernel const kernel = best_distance_kernel();
    for (std::size_t c = 1; c < clusters; ++c) {
        double const* latest = centroids.data() + (c - 1) * d;
        for_each_block(*data.pool, data.rows, [&](std::size_t, std::size_t begin, std::size_t end) {
            double distances[kBlockRows];
            kernel(data.row(begin), end - begin, d, latest, distances);
            for (std::size_t i = begin; i < end; ++i)
                nearest[i] = std::min(nearest[i], distances[i - begin]);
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

// What the runs of one fit share, so no run allocates per iteration.
struct Workspace {
    Workspace(Matrix const& data, std::size_t clusters)
        : norms(row_norms(data))
        , centroids(clusters, data.dimensions)
        , sums(data.rows, clusters, data.dimensions)
        , labels(data.rows, 0)
        , nearest(data.rows, 0.0)
        , next(clusters * data.dimensions, 0.0)
    {
    }

    std::vector<double> norms;
    Centroids centroids;
    ChunkSums sums;
    std::vector<std::size_t> labels;
    std::vector<double> nearest;
    std::vector<double> next;
};

Model run_once(Matrix const& data, Settings const& settings, double tolerance, SeededRandom& random, Workspace& work)
{
    std::size_t const k = settings.clusters;
    std::size_t const d = data.dimensions;
    std::vector<double> centroids = seed_centroids(data, k, random, work.nearest);
    std::fill(work.labels.begin(), work.labels.end(), 0);
    bool labels_current = false;
    for (std::size_t iteration = 0; iteration < settings.max_iterations; ++iteration) {
        work.centroids.load(centroids);
        bool changed = assign(data, work.norms, work.centroids, work.labels, &work.sums);
        // Unchanged labels give these same centroids again: the run has converged.
        if (iteration > 0 && !changed) {
            labels_current = true;
            break;
        }
        work.sums.means(*data.pool, centroids, work.next);
        double shift = 0;
        for (std::size_t c = 0; c < k; ++c)
            shift += squared_distance(work.next.data() + c * d, centroids.data() + c * d, d);
        std::swap(centroids, work.next);
        if (shift <= tolerance)
            break;
    }
    if (!labels_current) {
        work.centroids.load(centroids);
        assign(data, work.norms, work.centroids, work.labels);
    }
    double total = inertia(data, centroids, work.labels);
    return { k, d, std::move(centroids), total };
}

std::vector<double> finite_copy(std::span<double const> values)
{
    // Infinities and NaNs would poison every distance they touch.
    std::vector<double> clean(values.begin(), values.end());
    for (double& value : clean) {
        if (!std::isfinite(value))
            value = 0.0;
    }
    return clean;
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

    std::vector<double> clean = finite_copy(values);
    Matrix data { clean, rows, dimensions, settings.pool ? settings.pool : &parallel::shared() };
    double tolerance = settings.tolerance * mean_column_variance(data);

    SeededRandom random(settings.seed);
    Workspace work(data, settings.clusters);
    Model best;
    bool have_best = false;
    for (std::size_t run = 0; run < std::max<std::size_t>(1, settings.runs); ++run) {
        Model model = run_once(data, settings, tolerance, random, work);
        if (!have_best || model.inertia < best.inertia) {
            best = std::move(model);
            have_best = true;
        }
    }
    return best;
}

std::vector<std::size_t> predict(Model const& model, std::span<double const> values, std::size_t rows, parallel::Pool* pool)
{
    std::vector<double> clean = finite_copy(values);
    Matrix data { clean, rows, model.dimensions, pool ? pool : &parallel::shared() };
    std::vector<std::size_t> labels(rows, 0);
    if (model.clusters > 0 && clean.size() == rows * model.dimensions && model.centroids.size() == model.clusters * model.dimensions) {
        Centroids centroids(model.clusters, model.dimensions);
        centroids.load(model.centroids);
        assign(data, row_norms(data), centroids, labels);
    }
    return labels;
}

}
