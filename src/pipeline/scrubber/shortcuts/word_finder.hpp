#pragma once
// A search for the first of several words, made once for a fixed list and kept.
// With `ignore_case`, ASCII letters of the text compare without case and the words must be
// lower case. Tests sixteen starts at a time (thirty-two with AVX2) by the words' first two or
// three bytes (up to kMostBytes different bytes in each place; with more, byte by byte).
// Only read once made: safe to share between threads.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "platform/simd.hpp"

namespace pipeline::scrubber {

class WordFinder {
public:
    explicit WordFinder(std::span<std::string_view const> words, bool ignore_case = false);

    // Where the first word begins at or after `from`, or npos.
    std::size_t find(std::string_view text, std::size_t from = 0, platform::simd::Width width = platform::simd::best()) const;

    static constexpr std::size_t kMostBytes = 12;
    struct Bytes {
        std::array<char, kMostBytes> firsts {}, seconds {}, thirds {};
        std::size_t first_count = 0, second_count = 0, third_count = 0;
        bool any_second = false, any_third = false; // a word too short to have that byte
        bool fits = true;                           // at most kMostBytes different bytes in each place
    };

private:
    std::span<std::string_view const> m_words;
    bool m_ignore_case;
    Bytes m_bytes;
};

// Where the first of `words` begins at or after `from`, or npos. With `ignore_case`, ASCII
// letters of the text compare without case and the words must be lower case: a WordFinder made
// for the one search.
std::size_t find_any_word(std::string_view text, std::span<std::string_view const> words, std::size_t from = 0,
    bool ignore_case = false, platform::simd::Width width = platform::simd::best());

}
