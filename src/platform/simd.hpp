#pragma once
// Which instructions the vector code uses: the build targets plain x86-64 (SSE2), and wider
// instructions are taken where the processor has them, as found here, once. The byte scans use
// SSE2 or AVX2 (tests run both widths on the same inputs); k-means also AVX2 with FMA and AVX-512.

namespace platform::simd {

// What the processor offers beyond the x86-64 baseline.
struct Features {
    bool avx2 = false;
    bool fma = false;
    bool avx512f = false;
};

inline Features const& features()
{
    static Features const found = [] {
        Features f;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_cpu_init();
        f.avx2 = __builtin_cpu_supports("avx2") != 0;
        f.fma = __builtin_cpu_supports("fma") != 0;
        f.avx512f = __builtin_cpu_supports("avx512f") != 0;
#endif
        return f;
    }();
    return found;
}

enum class Width {
    Sse2,
    Avx2,
};

// The widest the byte scans run on this processor.
inline Width best()
{
    return features().avx2 ? Width::Avx2 : Width::Sse2;
}

}
