#pragma once
// The FLOP count of a transformer encoder and the machine's peak, for the model benchmarks'
// "share of the ceiling" figures.

#include <immintrin.h>

#include <chrono>
#include <cstdio>
#include <iterator>
#include <set>
#include <sstream>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// Multiply-adds count two FLOPs. Per token and layer: the Q, K, V and output projections
// (4 h^2), the two feed-forward matrices (2 h i), and attention's scores and weighted sum
// over the sequence of `seq` positions (2 s h). Softmax, normalisation, GELU and the embedding
// lookup are left out (well under 1%).
struct EncoderShape {
    double layers = 0;
    double hidden = 0;
    double intermediate = 0;

    double flops(double rows, double seq) const
    {
        return layers * rows * seq * 2 * (4 * hidden * hidden + 2 * hidden * intermediate + 2 * seq * hidden);
    }
};

// Peak single-precision FLOP/s of one core: clock x 2 FMA units x floats per vector x 2.
// The clock is /proc/cpuinfo's "cpu MHz" of the first CPU (0 when absent); the vector width
// comes from the flags the kernel lists there for it (avx512f: 16 floats, avx2 with fma: 8,
// else 4), which are what ONNX Runtime's kernels can use: a virtual CPU may hide extensions its
// host has. Two FMA units is an assumption: it holds for server cores since Haswell, bar some
// low-end AVX-512 parts and cores that split 512-bit work into two halves (the measured peak
// below shows those).
struct Ceiling {
    double mhz = 0;
    int floats = 4;
    std::string extension = "SSE";
    double per_core() const { return mhz * 1e6 * 2 * floats * 2; }
    std::string describe(int cores) const
    {
        char text[200];
        std::snprintf(text, sizeof text, "%s: %.0f MHz x 2 FMA units x %d floats x 2 x %d cores = %.1f GFLOP/s", extension.c_str(),
            mhz, floats, cores, per_core() * cores / 1e9);
        return text;
    }
};

inline Ceiling machine_ceiling()
{
    Ceiling ceiling;
    std::ifstream cpuinfo("/proc/cpuinfo");
    bool have_mhz = false, have_flags = false;
    for (std::string line; (!have_mhz || !have_flags) && std::getline(cpuinfo, line);) {
        auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        if (!have_mhz && line.starts_with("cpu MHz")) {
            ceiling.mhz = std::atof(line.c_str() + colon + 1);
            have_mhz = true;
        } else if (!have_flags && line.starts_with("flags")) {
            std::istringstream words(line.substr(colon + 1));
            std::set<std::string> flags { std::istream_iterator<std::string>(words), std::istream_iterator<std::string>() };
            if (flags.contains("avx512f")) {
                ceiling.floats = 16;
                ceiling.extension = "AVX-512F";
            } else if (flags.contains("avx2") && flags.contains("fma")) {
                ceiling.floats = 8;
                ceiling.extension = "AVX2+FMA";
            }
            have_flags = true;
        }
    }
    return ceiling;
}

// The peak as this machine delivers it: single-precision FMAs on twelve independent vector
// accumulators (enough to hide the latency on two units) for about `seconds`, on `threads`
// threads at once; FLOP/s summed over the threads. Below the nominal ceiling when the clock
// drops under wide vector code, a virtual CPU is throttled, or a core has one FMA unit.
[[gnu::target("avx512f")]] inline double fma_loop_avx512(long iterations)
{
    __m512 acc[12];
    for (int i = 0; i < 12; ++i)
        acc[i] = _mm512_set1_ps(1.0f + float(i) * 1e-7f);
    __m512 const scale = _mm512_set1_ps(0.9999999f), add = _mm512_set1_ps(1e-7f);
    for (long n = 0; n < iterations; ++n) {
#pragma GCC unroll 12
        for (int i = 0; i < 12; ++i)
            acc[i] = _mm512_fmadd_ps(acc[i], scale, add);
    }
    alignas(64) float lanes[16];
    float sum = 0;
    for (int i = 0; i < 12; ++i) {
        _mm512_store_ps(lanes, acc[i]);
        for (float lane : lanes)
            sum += lane;
    }
    return double(sum);
}

[[gnu::target("avx2,fma")]] inline double fma_loop_avx2(long iterations)
{
    __m256 acc[12];
    for (int i = 0; i < 12; ++i)
        acc[i] = _mm256_set1_ps(1.0f + float(i) * 1e-7f);
    __m256 const scale = _mm256_set1_ps(0.9999999f), add = _mm256_set1_ps(1e-7f);
    for (long n = 0; n < iterations; ++n) {
#pragma GCC unroll 12
        for (int i = 0; i < 12; ++i)
            acc[i] = _mm256_fmadd_ps(acc[i], scale, add);
    }
    alignas(32) float lanes[8];
    float sum = 0;
    for (int i = 0; i < 12; ++i) {
        _mm256_store_ps(lanes, acc[i]);
        for (float lane : lanes)
            sum += lane;
    }
    return double(sum);
}

inline double measured_peak(int threads, double seconds = 0.3)
{
    Ceiling const nominal = machine_ceiling();
    if (nominal.floats < 8)
        return 0;
    // Sized from the nominal peak so each thread runs for about `seconds`.
    long const iterations = long(seconds * nominal.per_core() / (12.0 * nominal.floats * 2));
    std::vector<double> rates(static_cast<std::size_t>(threads));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            auto const start = std::chrono::steady_clock::now();
            double volatile sink = nominal.floats == 16 ? fma_loop_avx512(iterations) : fma_loop_avx2(iterations);
            (void)sink;
            double const elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            rates[std::size_t(t)] = double(iterations) * 12 * nominal.floats * 2 / elapsed;
        });
    }
    for (auto& worker : workers)
        worker.join();
    double total = 0;
    for (double rate : rates)
        total += rate;
    return total;
}

}
