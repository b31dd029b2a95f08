#include "pipeline/scrubber/name_replacer.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "platform/byte_scan.hpp"

namespace pipeline::scrubber {

using namespace name_search;

namespace {

// Marks a key of two bytes, for a name whose ASCII lead is that short ("Zoë").
constexpr std::uint32_t kTwoBytes = std::uint32_t { 1 } << 24;

// The bytes that every match of the name begins with, at a word start, as a key: its first three,
// or its first two when a non-ASCII letter follows them; none when the name may match elsewhere.
// A text's fold holds a name's ASCII code points as they are (the two letters that fold to ASCII
// are absent), so a match begins with the ASCII that the name's fold begins with, and a non-ASCII
// letter of the name matches only a non-ASCII character.
std::optional<std::uint32_t> name_head(NameSearch const& name)
{
    // The scan visits only word starts with three bytes of the text from them: two will do only
    // when a non-ASCII letter (two bytes or more) follows, not where the name ends ("Al", or
    // KELVIN SIGN and "i", whose fold is "ki").
    std::array<unsigned char, 3> lead {};
    std::size_t size = 0;
    bool non_ascii_follows = false;
    if (name.unicode) {
        for (char32_t c : name.unicode->fold) {
            if (size == 3)
                break;
            if (c >= 0x80) {
                non_ascii_follows = true;
                break;
            }
            lead[size++] = static_cast<unsigned char>(c);
        }
    } else {
        for (; size < 3 && size < name.folded.size(); ++size)
            lead[size] = static_cast<unsigned char>(name.folded[size]);
    }
    bool const long_enough = size == 3 || (size == 2 && non_ascii_follows);
    if (!long_enough || !ascii_word_byte(lead[0]))
        return std::nullopt;
    std::uint32_t const key = lead[0] | (std::uint32_t { lead[1] } << 8) | (std::uint32_t { lead[2] } << 16);
    return size == 2 ? key | kTwoBytes : key;
}

// Around a word start `start`: the span where the folded name's code points occur from there,
// when `boundary` holds at both its ends.
template<class Boundary>
void folded_name_from(std::string_view text, FoldedName const& name, std::size_t start, Boundary boundary,
    std::vector<std::pair<std::size_t, std::size_t>>& candidates)
{
    std::size_t end = start;
    for (char32_t c : name.fold)
        if (end >= text.size() || fold_code_point(platform::text::decode_code_point(text, end)) != c)
            return;
    if (boundary(start) && boundary(end))
        candidates.emplace_back(start, end);
}

// The top bits of a multiplicative hash: the low ones depend on the low bytes of the key only.
std::size_t head_slot(std::uint32_t key, unsigned shift)
{
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift);
}

#if defined(__SSE2__)
// The word bytes of sixteen ASCII bytes as a bit mask (a byte from 0x80 up is in no ASCII range,
// so no word byte).
unsigned word_bytes_sse2(__m128i bytes)
{
    using platform::simd::in_range;
    __m128i const word = _mm_or_si128(_mm_or_si128(in_range(bytes, 'a', 'z'), in_range(bytes, '0', '9')),
        _mm_cmpeq_epi8(bytes, _mm_set1_epi8('_')));
    return static_cast<unsigned>(_mm_movemask_epi8(word));
}

[[gnu::target("avx2")]] inline std::uint32_t word_bytes_avx2(__m256i bytes)
{
    using platform::simd::in_range;
    __m256i const word = _mm256_or_si256(_mm256_or_si256(in_range(bytes, 'a', 'z'), in_range(bytes, '0', '9')),
        _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('_')));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(word));
}

// The word starts of the fold from `i` on, a block at a time, for a fold followed by at least a
// block of readable bytes: `visit(at)` at each start of an all-ASCII block that has three bytes
// of the text from it, `step(at)` at each byte of another block. Returns where the blocks end.
template<class Visit, class Step>
std::size_t word_starts_sse2(unsigned char const* fold, std::size_t i, std::size_t size, bool& previous_word, Visit& visit, Step& step)
{
    for (; i + 2 < size; i += 16) {
        std::size_t const heads_here = std::min<std::size_t>(16, size - 2 - i); // starts with a whole head
        __m128i const bytes = _mm_loadu_si128(reinterpret_cast<__m128i const*>(fold + i));
        if (_mm_movemask_epi8(bytes) != 0) {
            for (std::size_t k = i; k < i + heads_here; ++k)
                step(k);
            continue;
        }
        unsigned const word = word_bytes_sse2(bytes);
        unsigned starts = word & ~((word << 1) | (previous_word ? 1u : 0u));
        starts &= heads_here == 16 ? 0xFFFFu : (1u << heads_here) - 1;
        for (; starts != 0; starts &= starts - 1)
            visit(i + static_cast<std::size_t>(__builtin_ctz(starts)));
        previous_word = (word >> 15) & 1u;
    }
    return i;
}

// Which ASCII bytes are in a set, 32 at a time: `by_low_nibble[n]` has bit h set when the byte
// 16 * h + n is (h < 8).
[[gnu::target("avx2")]] inline std::uint32_t in_set_avx2(__m256i low_nibbles, __m256i high_nibbles, __m256i by_low_nibble)
{
    __m256i const high_bits = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0, //
        1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0);
    __m256i const both = _mm256_and_si256(_mm256_shuffle_epi8(by_low_nibble, low_nibbles), _mm256_shuffle_epi8(high_bits, high_nibbles));
    return ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(both, _mm256_setzero_si256())));
}

// The word bytes of a block with non-ASCII: `word` (its ASCII word bytes) with each character
// from 0x80 up marked as a whole, as the byte-by-byte walk takes it: a lead byte as
// `lead_is_word` says, a continuation byte as the byte before it (`previous_word` before the
// block).
template<class LeadIsWord>
[[gnu::target("avx2")]] std::uint32_t with_non_ascii_words(__m256i bytes, std::uint32_t non_ascii, std::uint32_t word, bool previous_word,
    std::size_t i, LeadIsWord& lead_is_word)
{
    auto const continuation = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(bytes, _mm256_set1_epi8(static_cast<char>(0xC0))), _mm256_set1_epi8(static_cast<char>(0x80)))));
    for (std::uint32_t leads = non_ascii & ~continuation; leads != 0; leads &= leads - 1) {
        int const k = std::countr_zero(leads);
        if (lead_is_word(i + static_cast<std::size_t>(k)))
            word |= std::uint32_t { 1 } << k;
    }
    for (std::uint32_t runs = continuation & ~(continuation << 1); runs != 0; runs &= runs - 1) {
        int const k = std::countr_zero(runs);
        bool const before = k == 0 ? previous_word : ((word >> (k - 1)) & 1u) != 0;
        if (!before)
            continue;
        int const length = std::countr_one(continuation >> k);
        word |= (length == 32 ? ~std::uint32_t { 0 } : (std::uint32_t { 1 } << length) - 1) << k;
    }
    return word;
}

// As word_starts_sse2, visiting only the starts whose first three bytes are among the heads'
// first, second and third bytes (a start whose second or third byte is in the next block is
// visited), and taking a block with non-ASCII whole too: `lead_is_word(at)` says whether the
// character from the lead byte at `at` is a word character. `visit` is taken by value so that
// what it holds stays in registers across the stores it makes.
template<class HeadBytes, class Visit, class LeadIsWord>
[[gnu::target("avx2")]] std::size_t word_starts_avx2(unsigned char const* fold, std::size_t i, std::size_t size, HeadBytes const& head_bytes,
    bool& previous_word, Visit visit, LeadIsWord& lead_is_word)
{
    __m256i const first = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<__m128i const*>(head_bytes.first.data())));
    __m256i const second = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<__m128i const*>(head_bytes.second.data())));
    __m256i const third = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<__m128i const*>(head_bytes.third.data())));
    std::uint32_t const any_non_ascii_third = head_bytes.non_ascii_third ? ~std::uint32_t { 0 } : 0;
    for (; i + 2 < size; i += 32) {
        std::size_t const heads_here = std::min<std::size_t>(32, size - 2 - i);
        __m256i const bytes = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(fold + i));
        auto const non_ascii = static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes));
        std::uint32_t const ascii_word = word_bytes_avx2(bytes);
        std::uint32_t const word = non_ascii == 0 ? ascii_word : with_non_ascii_words(bytes, non_ascii, ascii_word, previous_word, i, lead_is_word);
        std::uint32_t starts = ascii_word & ~((word << 1) | (previous_word ? 1u : 0u));
        previous_word = (word >> 31) & 1u;
        __m256i const low_nibbles = _mm256_and_si256(bytes, _mm256_set1_epi8(0x0F));
        __m256i const high_nibbles = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), _mm256_set1_epi8(0x0F));
        starts &= in_set_avx2(low_nibbles, high_nibbles, first);
        starts &= (in_set_avx2(low_nibbles, high_nibbles, second) >> 1) | 0x80000000u;
        starts &= ((in_set_avx2(low_nibbles, high_nibbles, third) | (non_ascii & any_non_ascii_third)) >> 2) | 0xC0000000u;
        starts &= heads_here == 32 ? 0xFFFFFFFFu : (std::uint32_t { 1 } << heads_here) - 1;
        for (; starts != 0; starts &= starts - 1)
            visit(i + static_cast<std::size_t>(__builtin_ctz(starts)));
    }
    return i;
}

// lower_ascii_letters 32 bytes at a time, the rest by it.
[[gnu::target("avx2")]] bool lower_ascii_letters_avx2(std::string_view text, char* out)
{
    __m256i any = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 32 <= text.size(); i += 32) {
        __m256i const bytes = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(text.data() + i));
        any = _mm256_or_si256(any, bytes);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), platform::simd::lower_ascii(bytes));
    }
    bool const rest = lower_ascii_letters(text.substr(i), out + i);
    return _mm256_movemask_epi8(any) != 0 || rest;
}

#endif
}

void NameReplacer::use(std::span<NameSearch const> names)
{
    m_names = names;
    m_name_keys.assign(names.size(), NameKey {});
    // Mostly empty, so that a word start that begins no name is told so at the first slot.
    std::size_t slots = 64;
    m_head_shift = 64 - 6;
    while (slots < 8 * names.size()) {
        slots *= 2;
        --m_head_shift;
    }
    // The first two bytes of each head, cleared as they were set.
    m_head_pairs.resize(kPairWords);
    for (auto slot : m_filled)
        m_head_pairs[(m_heads[slot].key & 0xFFFFu) / 64] = 0;
    // Emptied slot by slot while the size stays: most e-mails fill few of them.
    if (m_heads.size() == slots) {
        for (auto slot : m_filled)
            m_heads[slot] = Head {};
    } else {
        m_heads.assign(slots, Head {});
    }
    m_filled.clear();
    m_head_bytes = HeadBytes {};
    m_head_count = 0;
    m_two_byte_heads = false;
    m_shortest = std::numeric_limits<std::size_t>::max();
    for (std::size_t n = 0; n < names.size(); ++n) {
        auto const& name = names[n];
        // A match of an ASCII name is as long as its fold; one of another name holds its run.
        std::size_t const least = name.unicode ? name.unicode->run.size() : name.folded.size();
        m_shortest = std::min(m_shortest, least);
        m_name_keys[n].least_bytes = static_cast<std::uint32_t>(std::min<std::size_t>(least, std::numeric_limits<std::uint32_t>::max()));
        auto key = name_head(name);
        if (!key)
            continue;
        std::size_t slot = head_slot(*key, m_head_shift);
        while (m_heads[slot].key != kNone && m_heads[slot].key != *key)
            slot = (slot + 1) & (slots - 1);
        if (m_heads[slot].key == kNone) {
            m_heads[slot] = Head { *key, static_cast<std::uint32_t>(m_head_count++) };
            m_filled.push_back(slot);
            m_head_pairs[(*key & 0xFFFFu) / 64] |= std::uint64_t { 1 } << (*key % 64);
            m_head_bytes.add(*key & 0xFFu, (*key >> 8) & 0xFFu);
            if ((*key & kTwoBytes) != 0)
                m_head_bytes.non_ascii_third = true;
            else
                m_head_bytes.add_third((*key >> 16) & 0xFFu);
            m_two_byte_heads = m_two_byte_heads || (*key & kTwoBytes) != 0;
        }
        m_name_keys[n].head = m_heads[slot].id;
    }
}

void NameReplacer::find_heads(std::string_view text)
{
    m_hits.clear();
    auto const* fold = reinterpret_cast<unsigned char const*>(m_fold.data());
    std::size_t const size = text.size();
    // Kept in locals: a store to m_hits would otherwise make the loop reload them at every start.
    std::uint64_t const* const pairs = m_head_pairs.data();
    Head const* const heads = m_heads.data();
    std::size_t const mask = m_heads.size() - 1;
    unsigned const shift = m_head_shift;
    // Each captures by value, so that the copy the AVX2 scan takes holds no reference to reload.
    auto look_up = [this, heads, mask, shift](std::size_t at, std::uint32_t key) {
        for (std::size_t slot = head_slot(key, shift);; slot = (slot + 1) & mask) {
            if (heads[slot].key == key) {
                m_hits.emplace_back(heads[slot].id, static_cast<std::uint32_t>(at));
                return;
            }
            if (heads[slot].key == kNone)
                return;
        }
    };
    bool const two_byte_heads = m_two_byte_heads;
    auto visit = [look_up, pairs, two_byte_heads](std::size_t at, std::uint32_t key) {
        // Most word starts begin no head: their first two bytes tell so without the table.
        if (((pairs[(key & 0xFFFFu) / 64] >> (key % 64)) & 1u) == 0)
            return;
        look_up(at, key);
        if (two_byte_heads)
            look_up(at, (key & 0xFFFFu) | kTwoBytes);
    };
    // The padding gives every head a fourth byte: one load for its key.
    auto visit_at = [visit, fold](std::size_t at) {
        std::uint32_t bytes;
        std::memcpy(&bytes, fold + at, sizeof bytes);
        visit(at, bytes & 0xFFFFFFu);
    };
    // Word starts with three bytes from them: where a word byte of the fold follows a character
    // that is no word character (or nothing).
    bool previous_word = false;
    auto step = [&](std::size_t i) {
        unsigned char byte = fold[i];
        if (byte < 0x80) [[likely]] {
            bool const word = ascii_word_byte(byte);
            if (word && !previous_word)
                visit_at(i);
            previous_word = word;
        } else if ((byte & 0xC0) != 0x80) {
            previous_word = word_after(text, i);
        }
    };
    auto lead_is_word = [&](std::size_t at) { return word_after(text, at); };
    std::size_t i = 0;
    if (m_head_count > 0) {
#if defined(__SSE2__)
        static_assert(kFoldPadding >= 32);
        if (m_width == platform::simd::Width::Avx2)
            i = word_starts_avx2(fold, i, size, m_head_bytes, previous_word, visit_at, lead_is_word);
        else
            i = word_starts_sse2(fold, i, size, previous_word, visit_at, step);
#endif
        for (; i + 2 < size; ++i)
            step(i);
    }
    if (m_hits.empty())
        return; // every head's hits are empty without the table below
    // Grouped by head, keeping text order within each.
    m_hit_starts.assign(m_head_count + 1, 0);
    for (auto [id, at] : m_hits)
        ++m_hit_starts[id + 1];
    for (std::size_t h = 0; h < m_head_count; ++h)
        m_hit_starts[h + 1] += m_hit_starts[h];
    m_hit_positions.resize(m_hits.size());
    for (auto [id, at] : m_hits)
        m_hit_positions[m_hit_starts[id]++] = at;
    // Each start has moved to the next head's: move them back.
    for (std::size_t h = m_head_count; h > 0; --h)
        m_hit_starts[h] = m_hit_starts[h - 1];
    m_hit_starts[0] = 0;
}

std::span<std::uint32_t const> NameReplacer::hits_of(std::uint32_t head) const
{
    if (m_hits.empty())
        return {};
    return std::span<std::uint32_t const>(m_hit_positions).subspan(m_hit_starts[head], m_hit_starts[head + 1] - m_hit_starts[head]);
}

bool NameReplacer::fold(std::string_view text)
{
    // Lower-casing the ASCII letters is all of the fold of a text without the two letters.
    bool non_ascii = false;
    m_fold.resize_and_overwrite(text.size() + kFoldPadding, [&](char* fold, std::size_t size) {
#if defined(__SSE2__)
        non_ascii = m_width == platform::simd::Width::Avx2 ? lower_ascii_letters_avx2(text, fold) : lower_ascii_letters(text, fold);
#else
        non_ascii = lower_ascii_letters(text, fold);
#endif
        std::memset(fold + text.size(), 0, kFoldPadding);
        return size;
    });
    return non_ascii;
}

bool NameReplacer::replace(std::string& text, std::vector<char>& changed)
{
    m_shrinks.clear();
    // Only a text with non-ASCII bytes can hold the two letters that fold to ASCII ones.
    if (!fold(text) || !has_ascii_folding_letters(text)) {
        if (!take_matches(text, changed))
            return false;
        splice(text, m_out);
        text.swap(m_out);
        return true;
    }
    // KELVIN SIGN and LONG S read as "k" and "s": a name's pattern matches either letter where
    // it matches the other, and both are word characters, so the matches in that text are those
    // in this one, their offsets moved by the bytes each letter saved.
    m_plain.clear();
    m_plain.reserve(text.size());
    std::size_t saved = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::string_view const rest = std::string_view(text).substr(i);
        if (rest.starts_with("\u212A") || rest.starts_with("\u017F")) {
            m_plain += rest[0] == '\xE2' ? 'k' : 's';
            std::size_t const letter = rest[0] == '\xE2' ? 3 : 2;
            saved += letter - 1;
            i += letter;
            m_shrinks.push_back(Shrink { m_plain.size(), saved });
        } else {
            m_plain += rest[0];
            ++i;
        }
    }
    fold(m_plain);
    if (!take_matches(m_plain, changed))
        return false;
    splice(text, m_out);
    text.swap(m_out);
    return true;
}

void NameReplacer::splice(std::string_view text, std::string& out)
{
    std::sort(m_taken.begin(), m_taken.end(), [](Taken const& a, Taken const& b) { return a.start < b.start; });
    // Offsets in the text searched, moved to the text given by the bytes saved before them.
    std::size_t next_shrink = 0, saved = 0;
    auto origin = [&](std::size_t at) {
        for (; next_shrink < m_shrinks.size() && m_shrinks[next_shrink].after <= at; ++next_shrink)
            saved = m_shrinks[next_shrink].saved;
        return at + saved;
    };
    out.clear();
    out.reserve(text.size() + 16 * m_taken.size());
    std::size_t copied = 0;
    for (auto const& piece : m_taken) {
        std::size_t const start = origin(piece.start);
        out.append(text.substr(copied, start - copied));
        out.append(m_names[piece.name].replacement);
        copied = origin(piece.end);
    }
    out.append(text.substr(copied));
}

bool NameReplacer::take_matches(std::string_view text, std::vector<char>& changed)
{
    std::string_view const folded_text(m_fold.data(), text.size());
    auto const names = m_names;
    changed.assign(names.size(), 0);
    if (text.size() < m_shortest)
        return false;
    find_heads(text);
    // The bytes already taken by an earlier name: all clear again once the last text's are, so
    // that a long text with no match costs no clearing.
    for (auto const& piece : m_taken)
        std::fill(m_replaced.begin() + static_cast<std::ptrdiff_t>(piece.start), m_replaced.begin() + static_cast<std::ptrdiff_t>(piece.end), 0);
    m_taken.clear();
    if (m_replaced.size() < text.size())
        m_replaced.resize(text.size());
    auto const& replaced = m_replaced;
    // The word boundary as the text stands after the earlier names: a replaced stretch reads as
    // its placeholder, whose "[" and "]" are not word characters.
    auto boundary = [&](std::size_t at) {
        bool const before = at > 0 && !replaced[at - 1] && word_before(text, at);
        bool const after = at < text.size() && !replaced[at] && word_after(text, at);
        return before != after;
    };
    auto free_span = [&](std::size_t start, std::size_t end) {
        for (std::size_t i = start; i < end; ++i)
            if (replaced[i])
                return false;
        return true;
    };
    auto& candidates = m_candidates;
    auto& matches = m_matches;
    for (std::size_t n = 0; n < names.size(); ++n) {
        auto const [head, least_bytes] = m_name_keys[n];
        if (least_bytes > text.size())
            continue;
        if (head != kNone && (m_hits.empty() || m_hit_starts[head] == m_hit_starts[head + 1]))
            continue; // its head begins no word here
        auto const& name = names[n];
        std::span<std::uint32_t const> const hits = head != kNone ? hits_of(head) : std::span<std::uint32_t const>();
        // As the name's own search would take them in the text as it stands: leftmost first,
        // whole words, not overlapping each other or an earlier name's placeholder.
        matches.clear();
        std::size_t after = 0;
        auto take = [&](std::size_t start, std::size_t end) {
            if (start < after || !free_span(start, end))
                return;
            if (!name.unicode && (!boundary(start) || !boundary(end)))
                return;
            matches.emplace_back(start, end);
            after = end;
        };
        if (name.unicode) {
            candidates.clear();
            if (head == kNone) {
                folded_name_candidates(text, folded_text, *name.unicode, boundary, candidates);
            } else {
                for (std::size_t at : hits)
                    folded_name_from(text, *name.unicode, at, boundary, candidates);
            }
            std::sort(candidates.begin(), candidates.end());
            for (auto [start, end] : candidates)
                take(start, end);
        } else if (head != kNone) {
            for (std::size_t at : hits)
                if (folded_text.substr(at, name.folded.size()) == name.folded)
                    take(at, at + name.folded.size());
        } else {
            for (std::size_t at = find_substring(folded_text, name.folded); at != std::string_view::npos;
                 at = find_substring(folded_text, name.folded, at + 1))
                take(at, at + name.folded.size());
        }
        if (matches.empty())
            continue;
        changed[n] = 1;
        for (auto [start, end] : matches) {
            std::fill(m_replaced.begin() + static_cast<std::ptrdiff_t>(start), m_replaced.begin() + static_cast<std::ptrdiff_t>(end), 1);
            m_taken.push_back(Taken { start, end, n });
        }
    }
    return !m_taken.empty();
}

NamePattern NamePattern::build(std::string_view name)
{
    if (name.empty())
        return NamePattern(std::nullopt);
    std::string escaped = platform::regex::escape(name);
    // Each name is used on a handful of short texts: JIT compiling would cost more than it saves.
    auto bounded = platform::regex::Regex::compile("(?i)\\b" + escaped + "\\b", platform::regex::SpaceRuns::Greedy,
        platform::regex::Jit::Skip);
    if (bounded)
        return NamePattern(std::move(*bounded));
    auto plain = platform::regex::Regex::compile("(?i)" + escaped, platform::regex::SpaceRuns::Greedy,
        platform::regex::Jit::Skip);
    if (plain)
        return NamePattern(std::move(*plain));
    return NamePattern(std::nullopt);
}

app::Result<std::string> NamePattern::replace(std::string_view text, std::string_view replacement,
    platform::regex::Utf8 utf8) const
{
    if (!m_regex)
        return std::string(text);
    auto replaced = m_regex->replace_all(text, replacement, utf8);
    if (!replaced)
        return app::make_error(app::ErrorKind::Scrub, "name pattern: {}", replaced.error());
    return std::move(*replaced);
}

app::Result<std::string> replace_case_insensitive(std::string_view text, std::string_view name, std::string_view replacement)
{
    return NamePattern::build(name).replace(text, replacement);
}

}
