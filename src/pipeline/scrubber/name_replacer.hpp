#pragma once
// Harvested names replaced in a text, case-insensitively and as whole words, each by its
// placeholder: all at once by a plain search of the text's fold (NameReplacer), or one name at a
// time by its own pattern (NamePattern) where the search cannot serve.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"
#include "pipeline/scrubber/name_search.hpp"
#include "platform/pcre2_regex.hpp"
#include "platform/simd.hpp"

namespace pipeline::scrubber {

// The compiled whole-word, case-insensitive pattern of one name: "(?i)\b<name>\b", or without
// the boundaries when that does not compile, or nothing at all. Built once per name and e-mail
// and used on every text of it.
class NamePattern {
public:
    static NamePattern build(std::string_view name);

    // The text with every match replaced by `replacement`; unchanged without a pattern.
    app::Result<std::string> replace(std::string_view text, std::string_view replacement,
        platform::regex::Utf8 utf8 = platform::regex::Utf8::Check) const;

private:
    explicit NamePattern(std::optional<platform::regex::Regex> regex)
        : m_regex(std::move(regex))
    {
    }
    std::optional<platform::regex::Regex> m_regex;
};

// Every name's occurrences in a text, replaced as each name's pattern would do in turn, longest
// first, in one pass: every name's occurrences are found in the text as given, and a later name
// takes only what earlier ones left, with word boundaries read as the replaced text would have
// them. For names that hold none of "[", "]", "_" (which could match in or across a placeholder
// an earlier name put in). The working storage is kept from one text to the next (so that it
// allocates only for a text longer than those before); what it keeps never changes a result.
// Not for use from two threads at once.
class NameReplacer {
public:
    // The vectors that fold texts and look for word starts: at most platform::simd::best() (the
    // tests compare the widths).
    explicit NameReplacer(platform::simd::Width width = platform::simd::best())
        : m_width(width)
    {
    }

    // The names for the texts that follow; they must outlive those calls.
    void use(std::span<NameSearch const> names);

    // The text replaced in place; false, and the text left as it is, when no name matched. A
    // text may hold KELVIN SIGN or LONG S: it is searched as if they were the ASCII letters they
    // fold to.
    bool replace(std::string& text, std::vector<char>& changed);

private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;
    struct Head {
        std::uint32_t key = kNone; // three bytes, the first lowest, or two and a mark
        std::uint32_t id = 0;
    };
    // The heads' first, second and third bytes (all ASCII), for a vector lookup by nibbles: bit
    // h of [n] stands for the byte 16 * h + n. A head of two bytes lets any non-ASCII byte third.
    struct HeadBytes {
        std::array<std::uint8_t, 16> first {}, second {}, third {};
        bool non_ascii_third = false;
        void add(unsigned first_byte, unsigned second_byte)
        {
            first[first_byte & 0x0F] |= static_cast<std::uint8_t>(1u << (first_byte >> 4));
            second[second_byte & 0x0F] |= static_cast<std::uint8_t>(1u << (second_byte >> 4));
        }
        void add_third(unsigned third_byte)
        {
            third[third_byte & 0x0F] |= static_cast<std::uint8_t>(1u << (third_byte >> 4));
        }
    };
    struct Taken {
        std::size_t start, end, name;
    };
    // The text's fold in m_fold, followed by kFoldPadding zero bytes (no word bytes) so that the
    // word-start scan reads whole blocks to the text's end.
    static constexpr std::size_t kFoldPadding = 32;
    bool fold(std::string_view text); // true when the text holds a non-ASCII byte
    // The names' matches in a text whose fold is in m_fold, into m_taken; false when none.
    bool take_matches(std::string_view text, std::vector<char>& changed);
    // The text with m_taken replaced, their offsets moved back by m_shrinks.
    void splice(std::string_view text, std::string& out);
    void find_heads(std::string_view text);
    std::span<std::uint32_t const> hits_of(std::uint32_t head) const; // of the last find_heads

    platform::simd::Width m_width;

    std::span<NameSearch const> m_names;
    // Per name, what rules it out of a text without looking at the name.
    struct NameKey {
        std::uint32_t head = kNone;    // its head's id
        std::uint32_t least_bytes = 0; // in a match
    };
    std::vector<NameKey> m_name_keys;
    std::vector<Head> m_heads;             // open addressing, a power of two in size
    unsigned m_head_shift = 0;             // 64 - log2 of that size
    std::vector<std::size_t> m_filled;     // the slots in use
    static constexpr std::size_t kPairWords = 65536 / 64;
    std::vector<std::uint64_t> m_head_pairs; // a bit per first two bytes of a head
    HeadBytes m_head_bytes;
    std::size_t m_shortest = 0;            // no name matches fewer bytes
    std::size_t m_head_count = 0;
    bool m_two_byte_heads = false;         // some key holds two bytes only
    // Per text: where each head begins a word, grouped by head, in text order within a head
    // (the last two only when there is any).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_hits; // (id, position), in text order
    std::vector<std::uint32_t> m_hit_starts;                     // per id, into m_hit_positions
    std::vector<std::uint32_t> m_hit_positions;

    std::string m_fold;
    // A text with the two folding letters, as searched: each written as its ASCII letter, and
    // after each, the bytes saved up to there.
    std::string m_plain;
    struct Shrink {
        std::size_t after, saved;
    };
    std::vector<Shrink> m_shrinks;
    std::vector<char> m_replaced;  // zero but for the spans in m_taken, of the last text
    std::vector<Taken> m_taken;
    std::vector<std::pair<std::size_t, std::size_t>> m_candidates, m_matches;
    std::string m_out;
};

// One replacement with a freshly built pattern; an empty name changes nothing.
app::Result<std::string> replace_case_insensitive(std::string_view text, std::string_view name, std::string_view replacement);

}
