#pragma once
// A small, portable pseudo-random generator (xoshiro256**, seeded through SplitMix64) with
// its own uniform draws: the same seed gives the same stream on every platform and standard
// library, which std::uniform_*_distribution does not promise. Not for secrets.

#include <cstdint>

namespace platform {

class SeededRandom {
public:
    explicit SeededRandom(std::uint64_t seed)
    {
        for (auto& word : m_state) {
            seed += 0x9E3779B97F4A7C15ull;
            std::uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            word = z ^ (z >> 31);
        }
    }

    std::uint64_t next()
    {
        std::uint64_t const result = rotate(m_state[1] * 5, 7) * 9;
        std::uint64_t const t = m_state[1] << 17;
        m_state[2] ^= m_state[0];
        m_state[3] ^= m_state[1];
        m_state[1] ^= m_state[2];
        m_state[0] ^= m_state[3];
        m_state[2] ^= t;
        m_state[3] = rotate(m_state[3], 45);
        return result;
    }

    // Uniform in [0, 1), 53 random bits.
    double uniform()
    {
        return static_cast<double>(next() >> 11) * 0x1.0p-53;
    }

    // Uniform in [0, bound), bound > 0, without modulo bias (Lemire's method).
    std::uint64_t below(std::uint64_t bound)
    {
        for (;;) {
            Wide product = static_cast<Wide>(next()) * bound;
            auto low = static_cast<std::uint64_t>(product);
            if (low >= bound || low >= (-bound) % bound)
                return static_cast<std::uint64_t>(product >> 64);
        }
    }

private:
    __extension__ typedef unsigned __int128 Wide;

    static std::uint64_t rotate(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

    std::uint64_t m_state[4];
};

}
