#include "pipeline/scrubber/names.hpp"
#include "pipeline/scrubber/name_search.hpp"

#include <algorithm>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pipeline::scrubber {

using namespace name_search;

namespace {

// Three bytes of a fold from `at` as one key, the first lowest.
std::uint32_t head_key(std::string_view fold, std::size_t at)
{
    auto const* bytes = reinterpret_cast<unsigned char const*>(fold.data()) + at;
    return bytes[0] | (std::uint32_t { bytes[1] } << 8) | (std::uint32_t { bytes[2] } << 16);
}

// The three bytes that every match of the name begins with, at a word start; none when the name
// may match elsewhere.
std::optional<std::uint32_t> name_head(NameSearch const& name)
{
    std::string_view lead = name.folded;
    if (name.unicode)
        lead = name.unicode->run_start == 0 ? std::string_view(name.unicode->run) : std::string_view();
    if (lead.size() < 3 || !ascii_word_byte(static_cast<unsigned char>(lead[0])))
        return std::nullopt;
    return head_key(lead, 0);
}

// The top bits of a multiplicative hash: the low ones depend on the low bytes of the key only.
std::size_t head_slot(std::uint32_t key, unsigned shift)
{
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift);
}

}

std::string replace_names_in_turn(std::string_view text, std::string_view folded_text,
    std::span<NameSearch const> names, std::vector<char>& changed)
{
    NameReplacer replacer;
    replacer.use(names);
    std::string out;
    if (!replacer.replace(text, folded_text, changed, out))
        return std::string(text);
    return out;
}

void NameReplacer::use(std::span<NameSearch const> names)
{
    m_names = names;
    m_head_of.assign(names.size(), kNone);
    // Mostly empty, so that a word start that begins no name is told so at the first slot.
    std::size_t slots = 64;
    m_head_shift = 64 - 6;
    while (slots < 8 * names.size()) {
        slots *= 2;
        --m_head_shift;
    }
    // Emptied slot by slot while the size stays: most e-mails fill few of them.
    if (m_heads.size() == slots) {
        for (auto slot : m_filled)
            m_heads[slot] = Head {};
    } else {
        m_heads.assign(slots, Head {});
    }
    m_filled.clear();
    m_head_count = 0;
    m_shortest = std::numeric_limits<std::size_t>::max();
    for (std::size_t n = 0; n < names.size(); ++n) {
        auto const& name = names[n];
        m_shortest = std::min(m_shortest, name.unicode ? name.unicode->run.size() : name.folded.size());
        auto key = name_head(name);
        if (!key)
            continue;
        std::size_t slot = head_slot(*key, m_head_shift);
        while (m_heads[slot].key != kNone && m_heads[slot].key != *key)
            slot = (slot + 1) & (slots - 1);
        if (m_heads[slot].key == kNone) {
            m_heads[slot] = Head { *key, static_cast<std::uint32_t>(m_head_count++) };
            m_filled.push_back(slot);
        }
        m_head_of[n] = m_heads[slot].id;
    }
}

std::uint32_t NameReplacer::head_id(std::uint32_t key) const
{
    std::size_t const mask = m_heads.size() - 1;
    for (std::size_t slot = head_slot(key, m_head_shift);; slot = (slot + 1) & mask) {
        if (m_heads[slot].key == key)
            return m_heads[slot].id;
        if (m_heads[slot].key == kNone)
            return kNone;
    }
}

void NameReplacer::find_heads(std::string_view text, std::string_view folded_text)
{
    m_hits.clear();
    auto const* fold = reinterpret_cast<unsigned char const*>(folded_text.data());
    std::size_t const size = folded_text.size();
    auto visit = [&](std::size_t at) {
        if (auto id = head_id(head_key(folded_text, at)); id != kNone)
            m_hits.emplace_back(id, static_cast<std::uint32_t>(at));
    };
    // Word starts with three bytes from them: where a word byte of the fold follows a character
    // that is no word character (or nothing).
    bool previous_word = false;
    auto step = [&](std::size_t i) {
        unsigned char byte = fold[i];
        if (byte < 0x80) [[likely]] {
            bool const word = ascii_word_byte(byte);
            if (word && !previous_word)
                visit(i);
            previous_word = word;
        } else if ((byte & 0xC0) != 0x80) {
            previous_word = word_after(text, i);
        }
    };
    std::size_t i = 0;
    if (m_head_count > 0) {
#if defined(__SSE2__)
        // Sixteen bytes at a time while they are all ASCII: the word bytes as a bit mask, and the
        // starts where a word byte follows a byte that is not one.
        auto const in_range = [](__m128i bytes, char low, char high) {
            return _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(static_cast<char>(low - 1))),
                _mm_cmplt_epi8(bytes, _mm_set1_epi8(static_cast<char>(high + 1))));
        };
        for (; i + 16 + 2 <= size; i += 16) {
            __m128i const bytes = _mm_loadu_si128(reinterpret_cast<__m128i const*>(fold + i));
            if (_mm_movemask_epi8(bytes) != 0) {
                for (std::size_t k = i; k < i + 16; ++k)
                    step(k);
                continue;
            }
            __m128i const word_bytes = _mm_or_si128(_mm_or_si128(in_range(bytes, 'a', 'z'), in_range(bytes, '0', '9')),
                _mm_cmpeq_epi8(bytes, _mm_set1_epi8('_')));
            auto const word = static_cast<unsigned>(_mm_movemask_epi8(word_bytes));
            for (unsigned starts = word & ~((word << 1) | (previous_word ? 1u : 0u)); starts != 0; starts &= starts - 1)
                visit(i + static_cast<std::size_t>(__builtin_ctz(starts)));
            previous_word = (word >> 15) & 1u;
        }
#endif
        for (; i + 2 < size; ++i)
            step(i);
    }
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

bool NameReplacer::replace(std::string& text, std::vector<char>& changed)
{
    // Lower-casing the ASCII letters is all of the fold of a text without the two letters.
    m_fold.resize(text.size());
    lower_ascii_letters(text, m_fold.data());
    if (!replace(text, m_fold, changed, m_out))
        return false;
    text.swap(m_out);
    return true;
}

bool NameReplacer::replace(std::string_view text, std::string_view folded_text, std::vector<char>& changed, std::string& out)
{
    auto const names = m_names;
    changed.assign(names.size(), 0);
    if (text.size() < m_shortest)
        return false;
    find_heads(text, folded_text);
    m_replaced.assign(text.size(), 0); // bytes already taken by an earlier name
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
    m_taken.clear();
    auto& candidates = m_candidates;
    auto& matches = m_matches;
    for (std::size_t n = 0; n < names.size(); ++n) {
        auto const& name = names[n];
        // A match of an ASCII name is as long as its fold; one of another name holds its run.
        if ((name.unicode ? name.unicode->run.size() : name.folded.size()) > text.size())
            continue;
        std::uint32_t const head = m_head_of[n];
        if (head != kNone && m_hit_starts[head] == m_hit_starts[head + 1])
            continue; // its head begins no word here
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
        std::span<std::uint32_t const> hits;
        if (head != kNone)
            hits = std::span<std::uint32_t const>(m_hit_positions).subspan(m_hit_starts[head], m_hit_starts[head + 1] - m_hit_starts[head]);
        if (name.unicode) {
            candidates.clear();
            if (head == kNone) {
                folded_name_candidates(text, folded_text, *name.unicode, boundary, candidates);
            } else {
                std::string_view const run = name.unicode->run;
                for (std::size_t at : hits)
                    if (folded_text.substr(at, run.size()) == run)
                        folded_name_at(text, *name.unicode, at, boundary, candidates);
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
    if (m_taken.empty())
        return false;
    std::sort(m_taken.begin(), m_taken.end(), [](Taken const& a, Taken const& b) { return a.start < b.start; });
    out.clear();
    out.reserve(text.size() + 16 * m_taken.size());
    std::size_t copied = 0;
    for (auto const& piece : m_taken) {
        out.append(text.substr(copied, piece.start - copied));
        out.append(names[piece.name].replacement);
        copied = piece.end;
    }
    out.append(text.substr(copied));
    return true;
}

}
