#pragma once
// The FLOP count of a transformer encoder and the machine's peak, for the model benchmarks'
// "share of the ceiling" figures.

#include <cstdlib>
#include <fstream>
#include <string>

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
// comes from the CPU's flags (AVX-512F: 16 floats, AVX2 with FMA: 8, else 4). Two FMA units
// is an assumption: it holds for server cores since Haswell, bar some low-end AVX-512 parts.
struct Ceiling {
    double mhz = 0;
    int floats = 4;
    double per_core() const { return mhz * 1e6 * 2 * floats * 2; }
};

inline Ceiling machine_ceiling()
{
    Ceiling ceiling;
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.starts_with("cpu MHz")) {
            if (auto colon = line.find(':'); colon != std::string::npos)
                ceiling.mhz = std::atof(line.c_str() + colon + 1);
            break;
        }
    }
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f"))
        ceiling.floats = 16;
    else if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        ceiling.floats = 8;
    return ceiling;
}

}
