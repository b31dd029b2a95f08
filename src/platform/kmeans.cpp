#include "platform/kmeans.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#define VESTRIEL_KMEANS_X86 1
#endif

#include <fmt/format.h>
#include "platform/parallel.hpp"
#include "platform/seeded_random.hpp"

namespace platform::kmeans {

namespace {

// Rows per block of work: the rows whose products with the centroids are taken together, and
// the unit of the passes that need no sums. Partial sums are kept per block (or per chunk,
// below) and added in order, which makes every result independent of how the work is spread
// over threads; small blocks let a busy core take fewer of them.
constexpr std::size_t kBlockRows = 64;

// Centroids are padded to a multiple of the widest vector (8 doubles) so every kernel reads
// whole vectors; the padding centroids are zero and never chosen.
constexpr std::size_t kLanePad = 8;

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

// squared_distance of `count` consecutive rows to one point. The vector form keeps the four
// running sums of squared_distance as the four lanes of one register, with the multiply and
// the add apart (no FMA), so it gives the same bits; several rows at once hide the adds' latency.
using DistanceKernel = void (*)(double const* rows, std::size_t count, std::size_t d, double const* point, double* out);

void distances_portable(double const* rows, std::size_t count, std::size_t d, double const* point, double* out)
{
    for (std::size_t i = 0; i < count; ++i)
        out[i] = squared_distance(rows + i * d, point, d);
}

#if VESTRIEL_KMEANS_X86
template<int R>
[[gnu::target("avx2")]] inline void distance_tile_avx2(double const* rows, std::size_t d, double const* point, double* out)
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

[[gnu::target("avx2")]] void distances_avx2(double const* rows, std::size_t count, std::size_t d, double const* point, double* out)
{
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4)
        distance_tile_avx2<4>(rows + i * d, d, point, out + i);
    for (; i < count; ++i)
        distance_tile_avx2<1>(rows + i * d, d, point, out + i);
}

#endif

DistanceKernel best_distance_kernel()
{
    static DistanceKernel const kernel = [] {
#if VESTRIEL_KMEANS_X86
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2"))
            return &distances_avx2;
#endif
        return &distances_portable;
    }();
    return kernel;
}

// Dot products of `rows` consecutive rows (d columns each) with every centroid of `transposed`
// (d x padded, column c holding centroid c): out[r * padded + c]. Each product is the plain
// sum over j in column order, one multiply-add per step, so the two vector kernels (which
// fuse the multiply-add) give the same bits as each other on any row count or thread count;
// the portable kernel rounds the product separately and may differ in the last bit.
using DotKernel = void (*)(double const* x, std::size_t rows, std::size_t d, double const* transposed, std::size_t padded, double* out);

void dots_portable(double const* x, std::size_t rows, std::size_t d, double const* transposed, std::size_t padded, double* out)
{
    for (std::size_t r = 0; r < rows; ++r) {
        double* o = out + r * padded;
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

#if VESTRIEL_KMEANS_X86
// R rows against G vectors of centroids, all accumulators in registers.
template<int R, int G>
[[gnu::target("avx2,fma")]] inline void tile_avx2(double const* x, std::size_t d, double const* transposed, std::size_t padded, double* out)
{
    __m256d acc[R][G];
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 3
        for (int g = 0; g < G; ++g)
            acc[r][g] = _mm256_setzero_pd();
    for (std::size_t j = 0; j < d; ++j) {
        __m256d column[G];
#pragma GCC unroll 3
        for (int g = 0; g < G; ++g)
            column[g] = _mm256_loadu_pd(transposed + j * padded + 4 * g);
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) {
            __m256d value = _mm256_broadcast_sd(x + r * d + j);
#pragma GCC unroll 3
            for (int g = 0; g < G; ++g)
                acc[r][g] = _mm256_fmadd_pd(value, column[g], acc[r][g]);
        }
    }
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 3
        for (int g = 0; g < G; ++g)
            _mm256_storeu_pd(out + r * padded + 4 * g, acc[r][g]);
}

template<int R>
[[gnu::target("avx2,fma")]] inline void rows_avx2(double const* x, std::size_t d, double const* transposed, std::size_t padded, double* out)
{
    std::size_t const vectors = padded / 4;
    for (std::size_t g = 0; g < vectors; g += 3) {
        switch (std::min<std::size_t>(3, vectors - g)) {
        case 3: tile_avx2<R, 3>(x, d, transposed + 4 * g, padded, out + 4 * g); break;
        case 2: tile_avx2<R, 2>(x, d, transposed + 4 * g, padded, out + 4 * g); break;
        default: tile_avx2<R, 1>(x, d, transposed + 4 * g, padded, out + 4 * g); break;
        }
    }
}

[[gnu::target("avx2,fma")]] void dots_avx2(double const* x, std::size_t rows, std::size_t d, double const* transposed, std::size_t padded, double* out)
{
    std::size_t r = 0;
    for (; r + 4 <= rows; r += 4)
        rows_avx2<4>(x + r * d, d, transposed, padded, out + r * padded);
    switch (rows - r) {
    case 3: rows_avx2<3>(x + r * d, d, transposed, padded, out + r * padded); break;
    case 2: rows_avx2<2>(x + r * d, d, transposed, padded, out + r * padded); break;
    case 1: rows_avx2<1>(x + r * d, d, transposed, padded, out + r * padded); break;
    default: break;
    }
}

template<int R, int G>
[[gnu::target("avx512f")]] inline void tile_avx512(double const* x, std::size_t d, double const* transposed, std::size_t padded, double* out)
{
    __m512d acc[R][G];
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 3
        for (int g = 0; g < G; ++g)
            acc[r][g] = _mm512_setzero_pd();
    for (std::size_t j = 0; j < d; ++j) {
        __m512d column[G];
#pragma GCC unroll 3
        for (int g = 0; g < G; ++g)
            column[g] = _mm512_loadu_pd(transposed + j * padded + 8 * g);
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) {
            __m512d value = _mm512_set1_pd(x[r * d + j]);
#pragma GCC unroll 3
            for (int g = 0; g < G; ++g)
                acc[r][g] = _mm512_fmadd_pd(value, column[g], acc[r][g]);
        }
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 3
        for (int g = 0; g < G; ++g)
            _mm512_storeu_pd(out + r * padded + 8 * g, acc[r][g]);
}

template<int R>
[[gnu::target("avx512f")]] inline void rows_avx512(double const* x, std::size_t d, double const* transposed, std::size_t padded, double* out)
{
    std::size_t const vectors = padded / 8;
    for (std::size_t g = 0; g < vectors; g += 3) {
        switch (std::min<std::size_t>(3, vectors - g)) {
        case 3: tile_avx512<R, 3>(x, d, transposed + 8 * g, padded, out + 8 * g); break;
        case 2: tile_avx512<R, 2>(x, d, transposed + 8 * g, padded, out + 8 * g); break;
        default: tile_avx512<R, 1>(x, d, transposed + 8 * g, padded, out + 8 * g); break;
        }
    }
}

[[gnu::target("avx512f")]] void dots_avx512(double const* x, std::size_t rows, std::size_t d, double const* transposed, std::size_t padded, double* out)
{
    std::size_t r = 0;
    for (; r + 4 <= rows; r += 4)
        rows_avx512<4>(x + r * d, d, transposed, padded, out + r * padded);
    switch (rows - r) {
    case 3: rows_avx512<3>(x + r * d, d, transposed, padded, out + r * padded); break;
    case 2: rows_avx512<2>(x + r * d, d, transposed, padded, out + r * padded); break;
    case 1: rows_avx512<1>(x + r * d, d, transposed, padded, out + r * padded); break;
    default: break;
    }
}

#endif

// The widest kernel this CPU and its operating system support; the build itself assumes only
// the x86-64 baseline.
DotKernel best_kernel()
{
    static DotKernel const kernel = [] {
#if VESTRIEL_KMEANS_X86
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f"))
            return &dots_avx512;
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
            return &dots_avx2;
#endif
        return &dots_portable;
    }();
    return kernel;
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
