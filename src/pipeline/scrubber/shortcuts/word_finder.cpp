#include "pipeline/scrubber/shortcuts/word_finder.hpp"

#include "pipeline/scrubber/shortcuts/scan.hpp"

#include <algorithm>
#include <cstring>

#include "platform/byte_scan.hpp"

namespace pipeline::scrubber {

using namespace shortcuts;

namespace {

#if defined(__SSE2__)

// Candidates are the starts whose byte is one of the words' first bytes and whose next byte
// one of their second bytes (any, when a word has one byte), and so on for the third; each is
// then compared whole. Each scan returns the first word found, or npos with `at` where its
// blocks ended.
std::size_t scan_words_sse2(std::string_view text, WordFinder::Bytes const& bytes, std::span<std::string_view const> words,
    bool ignore_case, std::size_t& at)
{
    __m128i first[WordFinder::kMostBytes], second[WordFinder::kMostBytes], third[WordFinder::kMostBytes];
    for (std::size_t k = 0; k < bytes.first_count; ++k)
        first[k] = _mm_set1_epi8(bytes.firsts[k]);
    for (std::size_t k = 0; k < bytes.second_count; ++k)
        second[k] = _mm_set1_epi8(bytes.seconds[k]);
    for (std::size_t k = 0; k < bytes.third_count; ++k)
        third[k] = _mm_set1_epi8(bytes.thirds[k]);
    auto load = [&](std::size_t offset) {
        __m128i loaded = _mm_loadu_si128(reinterpret_cast<__m128i const*>(text.data() + offset));
        return ignore_case ? platform::simd::lower_ascii(loaded) : loaded;
    };
    auto any_of = [](__m128i block, __m128i const* set, std::size_t count) {
        __m128i hits = _mm_cmpeq_epi8(block, set[0]);
        for (std::size_t k = 1; k < count; ++k)
            hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, set[k]));
        return static_cast<unsigned>(_mm_movemask_epi8(hits));
    };
    // Sixteen starts at a time (the second and third bytes read one and two further on).
    for (; at + 18 <= text.size(); at += 16) {
        unsigned mask = any_of(load(at), first, bytes.first_count);
        if (mask != 0 && !bytes.any_second) {
            mask &= any_of(load(at + 1), second, bytes.second_count);
            if (mask != 0 && !bytes.any_third)
                mask &= any_of(load(at + 2), third, bytes.third_count);
        }
        for (; mask != 0; mask &= mask - 1) {
            std::size_t start = at + static_cast<std::size_t>(__builtin_ctz(mask));
            if (any_word_here(text, start, words, ignore_case))
                return start;
        }
    }
    return std::string_view::npos;
}

// The same, thirty-two starts at a time. Lambdas would not take the function's target, so
// its steps are functions of their own.
[[gnu::target("avx2")]] inline __m256i load_avx2(std::string_view text, std::size_t offset, bool ignore_case)
{
    __m256i loaded = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(text.data() + offset));
    return ignore_case ? platform::simd::lower_ascii(loaded) : loaded;
}

// Sets of up to four bytes, the usual, are padded to four by repeating one and tested without a loop.
[[gnu::target("avx2")]] inline unsigned any_of_avx2(__m256i block, __m256i const* set, std::size_t count)
{
    __m256i hits = _mm256_cmpeq_epi8(block, set[0]);
    if (count <= 4) {
        hits = _mm256_or_si256(hits, _mm256_cmpeq_epi8(block, set[1]));
        hits = _mm256_or_si256(hits, _mm256_cmpeq_epi8(block, set[2]));
        hits = _mm256_or_si256(hits, _mm256_cmpeq_epi8(block, set[3]));
        return static_cast<unsigned>(_mm256_movemask_epi8(hits));
    }
    for (std::size_t k = 1; k < count; ++k)
        hits = _mm256_or_si256(hits, _mm256_cmpeq_epi8(block, set[k]));
    return static_cast<unsigned>(_mm256_movemask_epi8(hits));
}

[[gnu::target("avx2")]] inline void broadcast_avx2(std::array<char, WordFinder::kMostBytes> const& bytes, std::size_t count,
    __m256i* set)
{
    for (std::size_t k = 0; k < std::max<std::size_t>(count, 4); ++k)
        set[k] = _mm256_set1_epi8(bytes[std::min(k, count == 0 ? 0 : count - 1)]);
}

[[gnu::target("avx2")]] std::size_t scan_words_avx2(std::string_view text, WordFinder::Bytes const& bytes,
    std::span<std::string_view const> words, bool ignore_case, std::size_t& at)
{
    __m256i first[WordFinder::kMostBytes], second[WordFinder::kMostBytes], third[WordFinder::kMostBytes];
    broadcast_avx2(bytes.firsts, bytes.first_count, first);
    broadcast_avx2(bytes.seconds, bytes.second_count, second);
    broadcast_avx2(bytes.thirds, bytes.third_count, third);
    for (; at + 34 <= text.size(); at += 32) {
        unsigned mask = any_of_avx2(load_avx2(text, at, ignore_case), first, bytes.first_count);
        if (mask != 0 && !bytes.any_second) {
            mask &= any_of_avx2(load_avx2(text, at + 1, ignore_case), second, bytes.second_count);
            if (mask != 0 && !bytes.any_third)
                mask &= any_of_avx2(load_avx2(text, at + 2, ignore_case), third, bytes.third_count);
        }
        for (; mask != 0; mask &= mask - 1) {
            std::size_t start = at + static_cast<std::size_t>(__builtin_ctz(mask));
            if (any_word_here(text, start, words, ignore_case))
                return start;
        }
    }
    return std::string_view::npos;
}

#endif

}

WordFinder::WordFinder(std::span<std::string_view const> words, bool ignore_case)
    : m_words(words)
    , m_ignore_case(ignore_case)
{
    auto add = [this](std::array<char, kMostBytes>& set, std::size_t& count, char c) {
        for (std::size_t i = 0; i < count; ++i)
            if (set[i] == c)
                return;
        if (count == set.size())
            m_bytes.fits = false;
        else
            set[count++] = c;
    };
    auto& b = m_bytes;
    for (auto word : words) {
        add(b.firsts, b.first_count, word[0]);
        if (word.size() > 1)
            add(b.seconds, b.second_count, word[1]);
        else
            b.any_second = true;
        if (word.size() > 2)
            add(b.thirds, b.third_count, word[2]);
        else
            b.any_third = true;
    }
}

std::size_t WordFinder::find(std::string_view text, std::size_t from, platform::simd::Width width) const
{
    std::size_t at = from;
#if defined(__SSE2__)
    if (m_bytes.fits && !m_words.empty()) {
        std::size_t found = std::string_view::npos;
        if (width == platform::simd::Width::Avx2)
            found = scan_words_avx2(text, m_bytes, m_words, m_ignore_case, at);
        if (found == std::string_view::npos)
            found = scan_words_sse2(text, m_bytes, m_words, m_ignore_case, at);
        if (found != std::string_view::npos || at >= text.size())
            return found;
        // Fewer than eighteen starts are left: they are scanned in a copy padded with zeros,
        // which no word holds, so a word is found there exactly where the text holds it.
        char padded[48] = {};
        std::memcpy(padded, text.data() + at, text.size() - at);
        std::size_t in_padded = 0;
        found = scan_words_sse2(std::string_view(padded, sizeof padded), m_bytes, m_words, m_ignore_case, in_padded);
        return found == std::string_view::npos ? found : at + found;
    }
#else
    (void)width;
#endif
    for (; at < text.size(); ++at)
        if (any_word_here(text, at, m_words, m_ignore_case))
            return at;
    return std::string_view::npos;
}

std::size_t find_any_word(std::string_view text, std::span<std::string_view const> words, std::size_t from, bool ignore_case,
    platform::simd::Width width)
{
    return WordFinder(words, ignore_case).find(text, from, width);
}

}
