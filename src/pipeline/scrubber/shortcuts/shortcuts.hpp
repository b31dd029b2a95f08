#pragma once
// The hand-written shortcuts of the catalogue's rows, one file per family (digits.cpp,
// name_rules.cpp, addresses.cpp): the region rules, which find stretches of a text that hold
// every match of a row's pattern, and the engine-free finders, which find the same matches as
// the pattern. Each file names the rows it serves: a change to one of their patterns is a change
// to its shortcut too, and the catalogue's row tests hold every shortcut to its pattern. Only
// read: safe to share between threads.

#include <optional>
#include <string_view>
#include <vector>

#include "pipeline/scrubber/shortcuts/digit_index.hpp"
#include "platform/pcre2_regex.hpp"

namespace pipeline::scrubber::shortcuts {

// Regions that hold every match of a pattern (see Region), in `storage` or kept by the index;
// `digits` is the text's DigitIndex for a rule that needs digits.
using RegionRule = std::vector<Region> const& (*)(std::string_view text, DigitIndex const* digits, std::vector<Region>& storage);

// The first match of a pattern from `from` on, found without the engine: the same match.
using Finder = std::optional<platform::regex::Span> (*)(std::string_view text, std::size_t from);

// The words of the rows whose region rules search for them too.
inline constexpr std::string_view kTitleWords[] = { "Dr", "Mr", "Ms", "Prof", "Miss" };
inline constexpr std::string_view kCompanyWords[] = { "Ltd", "Limited", "PLC", "LLP", "plc" };
inline constexpr std::string_view kContactWords[] = { "contact", "poc" }; // in any case

// The region rules of the catalogue's rows (RegionRule).
std::vector<Region> const& address_regions(std::string_view s, DigitIndex const* digits, std::vector<Region>& storage);
std::vector<Region> const& email_regions(std::string_view s, DigitIndex const* digits, std::vector<Region>& storage);
std::vector<Region> const& title_regions(std::string_view s, DigitIndex const* digits, std::vector<Region>& storage);
std::vector<Region> const& contact_regions(std::string_view s, DigitIndex const* digits, std::vector<Region>& storage);
std::vector<Region> const& company_regions(std::string_view s, DigitIndex const* digits, std::vector<Region>& storage);
std::vector<Region> const& labelled_regions(std::string_view s, DigitIndex const* digits, std::vector<Region>& storage);
std::vector<Region> const& greeting_regions(std::string_view s, DigitIndex const* digits, std::vector<Region>& storage);
std::vector<Region> const& agenda_regions(std::string_view s, DigitIndex const* digits, std::vector<Region>& storage);

// The character classes of the rows with a digit rule (DigitRule::characters).
bool digit_or_space(char32_t c);
bool sort_code_character(char32_t c);
bool card_character(char32_t c);
bool phone_character(char32_t c);
bool ip_character(char32_t c);
bool postcode_character(char32_t c);

// The first match of the sign-off name pattern from `from` on, found without the engine: the
// sign-off row's finder (Finder).
std::optional<platform::regex::Span> find_signoff_name(std::string_view text, std::size_t from = 0);

// The first e-mail address that the catalogue's e-mail pattern finds from `from` on, found
// without the engine: the same leftmost, greedy match. The name step cuts texts at these.
std::optional<platform::regex::Span> find_address(std::string_view text, std::size_t from = 0);

}
