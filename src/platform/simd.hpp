#pragma once
// Which vector width the byte scans use: the build targets plain x86-64 (SSE2), and AVX2 is
// taken where the processor has it. Tests run both widths on the same inputs.

namespace platform::simd {

enum class Width {
    Sse2,
    Avx2,
};

// The widest this processor runs; found once.
inline Width best()
{
    static Width const width = [] {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2"))
            return Width::Avx2;
#endif
        return Width::Sse2;
    }();
    return width;
}

}
