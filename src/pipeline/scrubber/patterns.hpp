#pragma once
// The catalogue: the fixed patterns of the rule-based scrubber, one row each, compiled once per
// scrub run and only read afterwards (safe to share between threads). Each pattern's number (its
// PatternId) is its place in the compiled catalogue; its name is the text a compile failure
// reports ("email regex"). The rows hold each rule whole, in the order the scrub runs the passes:
// its pattern, its pass, its part in the name harvest, and its shortcut. Counts and lists over
// the rules are drawn from the rows.

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "errors.hpp"
#include "pipeline/scrubber/shortcuts/shortcuts.hpp"
#include "pipeline/scrubber/shortcuts/word_census.hpp"
#include "platform/pcre2_regex.hpp"

namespace pipeline::scrubber {

enum class PatternId : std::size_t {
    Email,
    Phone,
    Ssn,
    CreditCard,
    IpAddress,
    Address,
    Title,
    InternationalPhone,
    UkPostcode,
    UkNino,
    UkVat,
    ContactName,
    LabelledName,
    AgendaName,
    CompanyName,
    PoRef,
    GreetingName,
    SignoffName,
    UkSortCode,
    UkBankAccount,
};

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

using shortcuts::Finder;
using shortcuts::RegionRule;

// Which texts a rule's pass, or its part in the name harvest, runs on.
enum class RuleTexts {
    None,
    SubjectAndBody,
    BodyOnly,
};

// What a rule's pass puts in place of each match, and the category its records carry.
struct Pass {
    std::string_view replacement;
    std::string_view category;
    RuleTexts texts = RuleTexts::None;
    // The name step took this pattern's matches (the addresses) whole out of the subject and the
    // body before replacing names; their records come first in this pass's records of each text.
    bool addresses_first = false;
};

// One rule of the catalogue: its pattern, its pass, the texts whose names it harvests (the
// capitalised words at the end of each match, its group 1 when it has one), and its shortcut,
// what lets a search skip text where no match can occur (words every match holds, regions every
// match lies in, found by a region rule or from the text's digits, or words counted for several
// rules in one scan), or an engine-free finder, or nothing (the whole text is searched by the
// engine).
struct PatternSpec {
    PatternId id;
    std::string_view name;        // the compile-failure message
    std::string_view text;
    platform::regex::SpaceRuns runs;
    Pass pass {};
    RuleTexts harvest = RuleTexts::None;
    RequiredWords words {};
    RegionRule regions = nullptr;
    shortcuts::DigitRule digits {}; // its regions are found from the text's digits by this rule
    bool needs_digits = false;    // its region rule reads the text's DigitIndex
    bool census = false;          // its words are looked for by WordCensus
    Finder finder = nullptr;
};

// The rows in the order the scrub runs their passes; the rules of the name harvest alone last.
extern std::span<PatternSpec const> const kPatterns;
// The rows that have a pass: the first of kPatterns.
extern std::span<PatternSpec const> const kPassRows;

// The row of a pattern.
PatternSpec const& rule(PatternId id);

RequiredWords required_words(PatternId id);

// False only when no match of the pattern can occur in the text.
bool may_match(PatternId id, std::string_view text);
bool may_match(RequiredWords required, std::string_view text);

// The rows whose words WordCensus counts, with their words.
extern std::span<WordCensus::Counted const> const kCensusRows;

// Whether the pattern's regions are found from the text's digits (the regions of a digit rule, or
// a region rule that reads the DigitIndex).
bool needs_digits(PatternId id);
inline bool needs_digits(PatternSpec const& row)
{
    return row.needs_digits || row.digits.region != shortcuts::DigitRegion::None;
}

// `digits`: the text's DigitIndex, made here when needed and not given.
std::vector<Region> match_regions(PatternId id, std::string_view text, DigitIndex const* digits = nullptr);
// The same without a copy, for a pass: `digits` is needed when the pattern needs digits. The
// regions are either the index's own, good until it next changes, or put in `storage`.
std::vector<Region> const& match_regions(PatternId id, std::string_view text, DigitIndex const* digits,
    std::vector<Region>& storage);
std::vector<Region> const& match_regions(PatternSpec const& row, std::string_view text, DigitIndex const* digits,
    std::vector<Region>& storage);

// Whether the pattern has a region rule or a digit rule (without one, its region is always the
// whole text).
bool has_region_rule(PatternId id);
inline bool has_region_rule(PatternSpec const& row)
{
    return row.regions != nullptr || row.digits.region != shortcuts::DigitRegion::None;
}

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
