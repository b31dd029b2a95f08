#pragma once
// The catalogue: the twenty fixed patterns of the rule-based scrubber, compiled once per scrub
// run and only read afterwards (safe to share between threads). Each pattern's number (its
// PatternId) is its place in the compiled catalogue; its name is the text a compile failure
// reports ("email regex"). The rows hold each rule whole, in the order the scrub runs the passes.

#include <array>
#include <optional>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "errors.hpp"
#include "platform/pcre2_regex.hpp"
#include "platform/simd.hpp"

namespace pipeline::scrubber {

enum class PatternId : std::size_t;
struct Region;
class DigitIndex;
namespace shortcuts {
// The patterns whose regions are found from digits, in the order the scrub runs their passes:
// the regions found for one serve the later ones too (DigitIndex keeps them).
enum DigitPattern : unsigned {
    kNino,
    kSsn,
    kCard,
    kPhone,
    kIp,
    kPostcode,
    kSortCode,
    kDigitPatterns,
};
std::vector<Region> const& digit_pattern_regions(DigitPattern p, std::string_view s, DigitIndex const& digits);
}

enum class PatternId : std::size_t {
    Email,                // #1
    Phone,                // #2
    Ssn,                  // #3
    CreditCard,           // #4
    IpAddress,            // #5
    Address,              // #6
    Title,                // #7
    InternationalPhone,   // #8
    UkPostcode,           // #9
    UkNino,               // #10
    UkVat,                // #11
    ContactName,          // #12
    LabelledName,         // #13
    AgendaName,           // #14
    CompanyName,          // #15
    PoRef,                // #16
    GreetingName,         // #17
    SignoffName,          // #18
    UkSortCode,           // #19
    UkBankAccount,        // #20
};

inline constexpr std::size_t kPatternCount = 20;

// The e-mail pass's placeholder and category, which the name step also puts in place of addresses.
inline constexpr std::string_view kEmailPlaceholder = "[EMAIL]";
inline constexpr std::string_view kEmailCategory = "EMAIL";

// Words one of which every match of the pattern contains (its leading alternatives), to skip a
// search that cannot succeed. A case-insensitive pattern's words are lower case and found
// ignoring ASCII case: none holds "k" or "s", whose non-ASCII forms (KELVIN SIGN, LONG S) are
// the only letters that match an ASCII one without case. No words: always search.
struct RequiredWords {
    std::span<std::string_view const> words;
    bool ignore_case = false;
};

// Regions that hold every match of a pattern (see Region below), in `storage` or kept by the
// index; `digits` is the text's DigitIndex for a rule that `needs_digits`.
using RegionRule = std::vector<Region> const& (*)(std::string_view text, DigitIndex const* digits, std::vector<Region>& storage);

// The first match of a pattern from `from` on, found without the engine: the same match.
using Finder = std::optional<platform::regex::Span> (*)(std::string_view text, std::size_t from);

// Which texts a rule's pass runs on; a rule that only the name harvest runs has no pass.
enum class PassTexts {
    None,
    SubjectAndBody,
    BodyOnly,
};

// What a rule's pass puts in place of each match, and the category its records carry.
struct Pass {
    std::string_view replacement;
    std::string_view category;
    PassTexts texts = PassTexts::None;
    // The name step took this pattern's matches (the addresses) whole out of the subject and the
    // body before replacing names; their records come first in this pass's records of each text.
    bool addresses_first = false;
};

// One rule of the catalogue: its pattern, its pass, and its shortcut, what lets a search skip
// text where no match can occur (words every match holds, regions every match lies in, or words
// counted for several rules in one scan), or an engine-free finder, or nothing (the whole text
// is searched by the engine).
struct PatternSpec {
    PatternId id;
    std::string_view name;        // the compile-failure message
    std::string_view text;
    platform::regex::SpaceRuns runs;
    Pass pass {};
    RequiredWords words {};
    RegionRule regions = nullptr;
    bool needs_digits = false;    // its regions are found from the text's digits
    bool census = false;          // its words are looked for by WordCensus
    Finder finder = nullptr;
};

// The rows in the order the scrub runs their passes; the rules of the name harvest alone last.
extern std::array<PatternSpec, kPatternCount> const kPatterns;
// The rows that have a pass: the first of kPatterns.
extern std::span<PatternSpec const> const kPassRows;

// The row of a pattern.
PatternSpec const& rule(PatternId id);

RequiredWords required_words(PatternId id);

// False only when no match of the pattern can occur in the text.
bool may_match(PatternId id, std::string_view text);
bool may_match(RequiredWords required, std::string_view text);

// Which words of the VAT, PO reference and international phone patterns a text holds, found in
// one scan. No pass brings such a word into a text (a pass's placeholder, "[", upper-case
// letters, "_" and "]", holds none, and no word spans a "[" or "]"), so what a text lacks when
// the passes begin, it lacks in every later form.
class WordCensus {
public:
    explicit WordCensus(std::string_view text);

    // False only when the text holds none of the pattern's words; true for patterns not counted.
    bool may_hold(PatternId id) const { return m_present >> static_cast<std::size_t>(id) & 1; }
    static bool counts(PatternId id);

private:
    unsigned m_present = 0; // one bit per pattern number, set for those not counted
};

// A search for the first of several words, made once for a fixed list and kept.
// With `ignore_case`, ASCII letters of the text compare without case and the words must be
// lower case. Tests sixteen starts at a time (thirty-two with AVX2) by the words' first two or
// three bytes (up to twelve different bytes in each place; with more, byte by byte).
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

// Stretches of a text that can hold every match of a pattern: for some patterns each match is
// made only of characters from a small set and holds a trigger (a digit, "@", ":", a word), so
// only the maximal runs of that set around a trigger are searched (for the greeting pattern, a
// line that begins with its keyword). `end` includes the one
// character after the run, which no match can take but a closing boundary may look at; the
// engine gets the text up to `end` and starts at `start` (it may look behind). Patterns without
// such a rule get one region, the whole text.
struct Region {
    std::size_t start = 0;
    std::size_t end = 0;
};

// The decimal digits of a text ("\d": any character of category Nd), found in one scan and
// shared by the region rules built on digits: maximal runs of ASCII digits, and each other digit
// on its own. It describes the text as it was when made, or after replace_spans.
struct DigitRun {
    std::size_t start = 0;
    std::size_t end = 0;
    bool ascii = true;
};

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
    friend std::vector<Region> const& shortcuts::digit_pattern_regions(shortcuts::DigitPattern p, std::string_view s,
        DigitIndex const& digits);

    // The runs part of replace_spans.
    void replace_runs(std::span<platform::regex::Span const> spans, std::size_t replacement_size);

    std::vector<DigitRun> m_runs;
    std::vector<DigitRun> m_spare_runs; // the storage replace_spans builds the cut runs in
    std::size_t m_count = 0;
    std::size_t m_ascii = 0;
    // The regions of the seven patterns found from digits (NINO, SSN, card, phone, IP, postcode,
    // sort code), made together when one of them is first asked for (with those after it).
    struct FoundRegions {
        unsigned found = 0; // one bit per pattern
        std::array<std::vector<Region>, shortcuts::kDigitPatterns> regions;
        std::array<std::vector<Region>, shortcuts::kDigitPatterns> stale; // stretches where a found pattern's regions are to be found again
    };
    mutable FoundRegions m_regions;
};

// Whether the pattern's regions are found from the text's digits.
bool needs_digits(PatternId id);

// `digits`: the text's DigitIndex, made here when needed and not given.
std::vector<Region> match_regions(PatternId id, std::string_view text, DigitIndex const* digits = nullptr);
// The same without a copy, for a pass: `digits` is needed when the pattern needs digits. The
// regions are either the index's own, good until it next changes, or put in `storage`.
std::vector<Region> const& match_regions(PatternId id, std::string_view text, DigitIndex const* digits,
    std::vector<Region>& storage);
std::vector<Region> const& match_regions(PatternSpec const& row, std::string_view text, DigitIndex const* digits,
    std::vector<Region>& storage);

// Whether the pattern has such a rule (without one, its region is always the whole text).
bool has_region_rule(PatternId id);

class Catalogue {
public:
    // Compiles in the patterns' number order; the first pattern the engine rejects fails with its name
    // (a Scrub error "email regex").
    static app::Result<Catalogue> compile();

    platform::regex::Regex const& operator[](PatternId id) const { return m_patterns[static_cast<std::size_t>(id)]; }
    static std::string_view name(PatternId id) { return rule(id).name; }

private:
    explicit Catalogue(std::vector<platform::regex::Regex> patterns)
        : m_patterns(std::move(patterns))
    {
    }
    std::vector<platform::regex::Regex> m_patterns;
};

}
