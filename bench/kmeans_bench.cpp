// k-means on n = 10,000 rows of d = 384 (k = 20, 10 runs, tolerance 1e-4, at most 300
// iterations): all cores against one thread in the same process, the same with one core
// kept busy, and scikit-learn's KMeans (Debian's python3-sklearn) on the same data, on one
// thread and on all, in the same run. Prints seconds and ratios.

#include <atomic>
#include <cmath>
#include <chrono>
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

double seconds_with(std::vector<double> const& data, int threads)
{
    platform::parallel::Pool pool(threads);
    platform::kmeans::Settings settings;
    settings.clusters = kClusters;
    settings.seed = 42;
    settings.pool = &pool;
    auto start = std::chrono::steady_clock::now();
    auto model = platform::kmeans::fit(data, kRows, kDimensions, settings);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!model)
        std::fprintf(stderr, "fit failed: %s\n", model.error().c_str());
    return seconds;
}

// scikit-learn on the same rows; -1 when it is not installed.
double sklearn_seconds(std::string const& data_file, int threads)
{
    std::string script = fmt::format(
        "import time,numpy as np\n"
        "from threadpoolctl import threadpool_limits\n"
        "from sklearn.cluster import KMeans\n"
        "X=np.fromfile('{}',dtype=np.float64).reshape({},{})\n"
        "with threadpool_limits({}):\n"
        "  t=time.perf_counter();KMeans(n_clusters={},init='k-means++',n_init=10,tol=1e-4,max_iter=300,algorithm='lloyd',random_state=42).fit(X)\n"
        "  print(time.perf_counter()-t)\n",
        data_file, kRows, kDimensions, threads, kClusters);
    std::string script_file = data_file + ".py";
    std::ofstream(script_file) << script;
    std::string command = fmt::format("OMP_NUM_THREADS={} /usr/bin/python3 {} 2>/dev/null", threads, script_file);
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[128] = {};
    bool got = std::fgets(buffer, sizeof buffer, pipe) != nullptr;
    int status = pclose(pipe);
    return got && status == 0 ? std::atof(buffer) : -1;
}

}

int main()
{
    auto data = make_data();
    int const cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::string data_file = "/tmp/vestriel-kmeans-bench.f64";
    std::ofstream(data_file, std::ios::binary).write(reinterpret_cast<char const*>(data.data()), static_cast<std::streamsize>(data.size() * sizeof(double)));

    double ours_one = seconds_with(data, 1);
    double ours_all = seconds_with(data, cores);
    std::atomic<bool> stop = false;
    std::thread busy([&] {
        volatile double sink = 0;
        while (!stop)
            sink = sink + 1;
    });
    double ours_busy = seconds_with(data, cores);
    double theirs_busy = sklearn_seconds(data_file, cores);
    stop = true;
    busy.join();
    double theirs_one = sklearn_seconds(data_file, 1);
    double theirs_all = sklearn_seconds(data_file, cores);

    fmt::print("k-means n={} d={} k={} (10 runs), {} cores\n", kRows, kDimensions, kClusters, cores);
    fmt::print("  ours, 1 thread:            {:8.3f} s\n", ours_one);
    fmt::print("  ours, {} threads:           {:8.3f} s   speed-up {:.2f}x\n", cores, ours_all, ours_one / ours_all);
    fmt::print("  ours, {} threads, 1 busy:   {:8.3f} s   ({:.2f}x the idle time)\n", cores, ours_busy, ours_busy / ours_all);
    if (theirs_one < 0) {
        fmt::print("  scikit-learn: not available (python3-sklearn)\n");
    } else {
        fmt::print("  scikit-learn, 1 thread:    {:8.3f} s   ours/theirs {:.2f}\n", theirs_one, ours_one / theirs_one);
        fmt::print("  scikit-learn, {} threads:   {:8.3f} s   ours/theirs {:.2f}\n", cores, theirs_all, ours_all / theirs_all);
        fmt::print("  scikit-learn, 1 busy:      {:8.3f} s   ours/theirs {:.2f}\n", theirs_busy, ours_busy / theirs_busy);
    }
    std::remove(data_file.c_str());
    std::remove((data_file + ".py").c_str());
}
