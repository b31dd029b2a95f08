#pragma once
// The digits of a text, found once, and the regions of the digit rules found from them: the
// stretches that can hold a match of a pattern whose every match holds digits. What a digit rule
// reads (its characters and what a match needs) comes from its catalogue row, handed in as a
// DigitRules; the index keeps the regions found and brings them up to date after a pass.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "pipeline/scrubber/shortcuts/region.hpp"
#include "platform/pcre2_regex.hpp"

namespace pipeline::scrubber {

namespace shortcuts {

// The one kind of ASCII character besides digits that a digit rule's regions must hold enough of.
enum class Mark {
    None,
    Dot,
    Hyphen,
    Capital, // "A" to "Z"
};

// What a match of a digit rule needs: in the whole text, ASCII digits and decimal digits; in its
// region, ASCII digits and a number of one mark, or for a widened region, decimal digits in its run.
struct DigitNeeds {
    std::size_t text_ascii_digits = 0;
    std::size_t text_digits = 0;
    std::size_t ascii_digits = 0;
    Mark mark = Mark::None;
    std::size_t marks = 0;
    std::size_t run_digits = 0; // a widened region's
};

// How a digit rule's region is cut from the run of its characters around a digit: the run with the
// one character after it; or widened, by two characters on each side, overlapping ones joined (for
// a pattern whose match may begin and end with characters its run does not take). None: the row
// has no digit rule.
enum class DigitRegion {
    None,
    Run,
    Widened,
};

// A catalogue row's rule for finding its regions from the text's digits.
struct DigitRule {
    DigitRegion region = DigitRegion::None;
    bool (*characters)(char32_t) = nullptr; // what a match is made of
    DigitNeeds needs {};
};

// At most this many digit rules (a bit each in a set of them).
inline constexpr std::size_t kMostDigitRules = 16;

using DigitRuleSet = unsigned;

// The digit rules of a catalogue, in the order of their passes, with what the walk from the digits
// reads of them made once. Only read: safe to share between threads.
class DigitRules {
public:
    explicit DigitRules(std::span<DigitRule const> rules);

    std::size_t size() const { return m_size; }
    DigitRule const& operator[](std::size_t k) const { return m_rules[k]; }
    DigitRuleSet all() const { return (DigitRuleSet { 1 } << m_size) - 1; }
    DigitRuleSet widened() const { return m_widened; }

    // The rules whose characters include `c`.
    DigitRuleSet taking(char32_t c) const { return c < 0x80 ? m_ascii[c] : tested(c); }
    DigitRuleSet taking_ascii(unsigned char byte) const { return m_ascii[byte]; }

    // The rules a run of `length` ASCII digits on its own holds enough for: those of run regions
    // that need no mark and no more digits.
    DigitRuleSet met_alone(std::size_t length) const;
    // The fewest digits any of those rules is met by (most runs are shorter).
    std::size_t fewest_alone_digits() const { return m_fewest_alone; }

    // Whether the whole text holds too few digits for a match of rule `k`.
    bool short_of_digits(std::size_t k, std::size_t ascii_digits, std::size_t digits) const
    {
        return ascii_digits < m_rules[k].needs.text_ascii_digits || digits < m_rules[k].needs.text_digits;
    }

private:
    DigitRuleSet tested(char32_t c) const; // asks each rule

    std::array<DigitRule, kMostDigitRules> m_rules {};
    std::size_t m_size = 0;
    std::array<DigitRuleSet, 128> m_ascii {};
    DigitRuleSet m_widened = 0;
    std::size_t m_fewest_alone = 0;
};

}

class DigitIndex;

namespace shortcuts {

// The regions of digit rule `k` of `rules`, kept in the index: found with those whose passes
// follow the first asked for, found again where a pass made them stale. Good until the index
// next changes.
std::vector<Region> const& digit_rule_regions(DigitRules const& rules, std::size_t k, std::string_view s, DigitIndex const& digits);

}

class DigitIndex {
public:
    explicit DigitIndex(std::string_view text);

    std::span<DigitRun const> runs() const { return m_runs; } // in text order
    std::size_t count() const { return m_count; }
    std::size_t ascii_count() const { return m_ascii; }

    // Brings the index, and the regions found with it, up to the text after `spans` (sorted,
    // disjoint) were each replaced by a placeholder of `replacement_size` bytes: "[", no digit,
    // "]". No digit pattern takes a bracket, so a region away from the placeholders stays what it
    // was; regions within four bytes of a replaced span are dropped, to be found again, where
    // they were, when asked for.
    void replace_spans(std::span<platform::regex::Span const> spans, std::size_t replacement_size);

private:
    friend std::vector<Region> const& shortcuts::digit_rule_regions(shortcuts::DigitRules const& rules, std::size_t k,
        std::string_view s, DigitIndex const& digits);

    // The runs part of replace_spans.
    void replace_runs(std::span<platform::regex::Span const> spans, std::size_t replacement_size);

    std::vector<DigitRun> m_runs;
    std::vector<DigitRun> m_spare_runs; // the storage replace_spans builds the cut runs in
    std::size_t m_count = 0;
    std::size_t m_ascii = 0;
    // The regions of the digit rules, made together when one of them is first asked for (with
    // those after it).
    struct FoundRegions {
        shortcuts::DigitRuleSet found = 0; // one bit per rule
        std::array<std::vector<Region>, shortcuts::kMostDigitRules> regions;
        std::array<std::vector<Region>, shortcuts::kMostDigitRules> stale; // stretches where a found rule's regions are to be found again
    };
    mutable FoundRegions m_regions;
};

}
