// k-means on n = 10,000 embedding-like rows of d = 384 (k = 20, 10 runs, k-means++,
// tolerance 1e-4, at most 300 iterations) against scikit-learn's KMeans (Debian's
// python3-sklearn, Lloyd's algorithm) with its BLAS being OpenBLAS, on the same data, on one
// thread and on all cores. The four cases run in turn (ours on 1, theirs on 1, ours on all,
// theirs on all), several rounds; the printed times are medians of each case and the ratios
// are ours over theirs. It also prints which BLAS NumPy and scikit-learn loaded, each side's
// inertia, and whether each side's labels are the same on one thread as on all.
//
//   kmeans_bench [rounds]        (default 5)

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/kmeans.hpp"
#include "platform/parallel.hpp"
#include "platform/seeded_random.hpp"
#include "timing.hpp"

namespace {

constexpr std::size_t kRows = 10000;
constexpr std::size_t kDimensions = 384;
constexpr std::size_t kClusters = 20;

// Unit-length rows around 40 random directions: embedding-like data with real structure.
std::vector<double> make_data()
{
    platform::SeededRandom random(11);
    std::vector<double> centres(40 * kDimensions);
    for (auto& value : centres)
        value = random.uniform() - 0.5;
    std::vector<double> data(kRows * kDimensions);
    for (std::size_t i = 0; i < kRows; ++i) {
        double const* centre = centres.data() + (random.below(40)) * kDimensions;
        double norm = 0;
        for (std::size_t j = 0; j < kDimensions; ++j) {
            double value = centre[j] + (random.uniform() - 0.5) * 0.6;
            data[i * kDimensions + j] = value;
            norm += value * value;
        }
        for (std::size_t j = 0; j < kDimensions; ++j)
            data[i * kDimensions + j] /= std::sqrt(norm);
    }
    return data;
}

// FNV-1a over the labels, so two label lists can be compared by one number (the Python side
// computes the same).
std::uint64_t digest(std::vector<std::size_t> const& labels)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (std::size_t label : labels) {
        hash ^= static_cast<std::uint64_t>(label);
        hash *= 1099511628211ull;
    }
    return hash;
}

struct Result {
    double seconds = -1; // -1: did not run
    double inertia = 0;
    std::uint64_t labels = 0;
};

Result ours(std::vector<double> const& data, int threads)
{
    platform::parallel::Pool pool(threads);
    platform::kmeans::Settings settings;
    settings.clusters = kClusters;
    settings.seed = 42;
    settings.pool = &pool;
    auto start = std::chrono::steady_clock::now();
    auto model = platform::kmeans::fit(data, kRows, kDimensions, settings);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!model) {
        std::fprintf(stderr, "fit failed: %s\n", model.error().c_str());
        return {};
    }
    return { seconds, model->inertia, digest(platform::kmeans::predict(*model, data, kRows, &pool)) };
}

// The peer: its thread count set for both OpenMP (scikit-learn's own loops) and the BLAS,
// through the environment before start and threadpoolctl after. Only the fit is timed.
constexpr char kScript[] = R"(import sys, time, numpy as np
from threadpoolctl import threadpool_limits, threadpool_info
from sklearn.cluster import KMeans
path, rows, columns, clusters, threads = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
X = np.fromfile(path, dtype=np.float64).reshape(rows, columns)
with threadpool_limits(limits=threads):
    t = time.perf_counter()
    model = KMeans(n_clusters=clusters, init='k-means++', n_init=10, tol=1e-4, max_iter=300, algorithm='lloyd', random_state=42).fit(X)
    seconds = time.perf_counter() - t
    h = 14695981039346656037
    for label in model.labels_.tolist():
        h = ((h ^ label) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    print(seconds, repr(model.inertia_), h)
    for pool in threadpool_info():
        print('  %s: %s %s, %s threads, %s' % (pool['user_api'], pool['internal_api'], pool.get('version'), pool['num_threads'], pool['filepath']))
)";

struct Peer {
    Result result;
    std::string pools; // which thread pools and BLAS the peer had loaded
};

Peer theirs(std::string const& data_file, int threads)
{
    std::string command = fmt::format("OMP_NUM_THREADS={0} OPENBLAS_NUM_THREADS={0} /usr/bin/python3 {1}.py {1} {2} {3} {4} {0} 2>/dev/null",
        threads, data_file, kRows, kDimensions, kClusters);
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {};
    Peer peer;
    char line[512] = {};
    bool first = true;
    while (std::fgets(line, sizeof line, pipe)) {
        if (first) {
            double seconds = 0, inertia = 0;
            unsigned long long labels = 0;
            if (std::sscanf(line, "%lf %lf %llu", &seconds, &inertia, &labels) == 3)
                peer.result = { seconds, inertia, labels };
            first = false;
        } else {
            peer.pools += line;
        }
    }
    if (pclose(pipe) != 0)
        peer.result = {};
    return peer;
}

struct Case {
    std::vector<double> seconds;
    std::vector<Result> results;

    void add(Result const& result)
    {
        results.push_back(result);
        if (result.seconds >= 0)
            seconds.push_back(result.seconds);
    }
    // Whether every round of this case and of `other` gave the labels (or the inertia) of
    // this case's first round.
    bool same_labels(Case const& other) const
    {
        return same(other, [](Result const& a, Result const& b) { return a.labels == b.labels; });
    }
    bool same_inertia(Case const& other) const
    {
        return same(other, [](Result const& a, Result const& b) { return a.inertia == b.inertia; });
    }

private:
    template<class Equal>
    bool same(Case const& other, Equal equal) const
    {
        if (results.empty() || other.results.empty())
            return false;
        auto matches = [&](Result const& r) { return r.seconds >= 0 && equal(r, results.front()); };
        return std::all_of(results.begin(), results.end(), matches) && std::all_of(other.results.begin(), other.results.end(), matches);
    }
};

}

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    auto data = make_data();
    int const cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::string data_file = "/tmp/vestriel-kmeans-bench.f64";
    std::ofstream(data_file, std::ios::binary).write(reinterpret_cast<char const*>(data.data()), static_cast<std::streamsize>(data.size() * sizeof(double)));
    std::ofstream(data_file + ".py") << kScript;

    Case ours_one, ours_all, theirs_one, theirs_all;
    std::string pools_one, pools_all;
    for (int round = 0; round < rounds; ++round) {
        ours_one.add(ours(data, 1));
        Peer peer = theirs(data_file, 1);
        theirs_one.add(peer.result);
        pools_one = peer.pools;
        ours_all.add(ours(data, cores));
        peer = theirs(data_file, cores);
        theirs_all.add(peer.result);
        pools_all = peer.pools;
        std::fprintf(stderr, "round %d of %d: ours %.3f / %.3f s, theirs %.3f / %.3f s\n", round + 1, rounds, ours_one.results.back().seconds,
            ours_all.results.back().seconds, theirs_one.results.back().seconds, theirs_all.results.back().seconds);
    }

    fmt::print("k-means n={} d={} k={} (10 runs), {} cores, medians of {} alternating rounds\n", kRows, kDimensions, kClusters, cores, rounds);
    double o1 = bench::median(ours_one.seconds), oa = bench::median(ours_all.seconds);
    fmt::print("  ours, 1 thread:             {:8.3f} s   inertia {:.9g}\n", o1, ours_one.results.front().inertia);
    fmt::print("  ours, {} threads:            {:8.3f} s   inertia {:.9g}   speed-up {:.2f}x\n", cores, oa, ours_all.results.front().inertia, o1 / oa);
    auto same = [](bool yes) { return yes ? "identical" : "different"; };
    fmt::print("  ours on 1 and {} threads, every round: labels {}, inertia {}\n", cores, same(ours_one.same_labels(ours_all)),
        same(ours_one.same_inertia(ours_all)));
    if (theirs_one.seconds.empty() || theirs_all.seconds.empty()) {
        fmt::print("  scikit-learn: not available (python3-sklearn, python3-threadpoolctl, libopenblas0)\n");
    } else {
        double t1 = bench::median(theirs_one.seconds), ta = bench::median(theirs_all.seconds);
        fmt::print("  scikit-learn, 1 thread:     {:8.3f} s   inertia {:.9g}   ours/theirs {:.2f}\n", t1, theirs_one.results.front().inertia, o1 / t1);
        fmt::print("  scikit-learn, {} threads:    {:8.3f} s   inertia {:.9g}   ours/theirs {:.2f}\n", cores, ta, theirs_all.results.front().inertia, oa / ta);
        fmt::print("  scikit-learn on 1 and {} threads, every round: labels {}, inertia {}\n", cores, same(theirs_one.same_labels(theirs_all)),
            same(theirs_one.same_inertia(theirs_all)));
        fmt::print("  scikit-learn's thread pools on 1 thread:\n{}", pools_one);
        fmt::print("  scikit-learn's thread pools on {} threads:\n{}", cores, pools_all);
    }
    std::remove(data_file.c_str());
    std::remove((data_file + ".py").c_str());
}
