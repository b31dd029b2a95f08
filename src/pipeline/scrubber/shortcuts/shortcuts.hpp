#pragma once
// The hand-written shortcuts of the catalogue's rows, one file per family (digits.cpp, names.cpp,
// addresses.cpp): the region rules, which find stretches of a text that hold every match of a
// row's pattern, and the engine-free finders, which find the same matches as the pattern. Each
// file quotes the patterns it mirrors: a change to one of them is a change to its shortcut too,
// and the catalogue's row tests hold every shortcut to its pattern. Only read: safe to share
// between threads.

#include <optional>
#include <string_view>
#include <vector>

#include "pipeline/scrubber/patterns.hpp"

namespace pipeline::scrubber::shortcuts {

// The regions of the seven patterns found from digits (NINO, SSN, card, phone, IP, postcode, sort
// code), kept in the index: found with those whose passes follow the first asked for, found again
// where a pass made them stale.
std::vector<Region> const& digit_pattern_regions(DigitPattern p, std::string_view s, DigitIndex const& digits);

// The words of the rows whose region rules search for them too.
inline constexpr std::string_view kTitleWords[] = { "Dr", "Mr", "Ms", "Prof", "Miss" };
inline constexpr std::string_view kCompanyWords[] = { "Ltd", "Limited", "PLC", "LLP", "plc" };
inline constexpr std::string_view kContactWords[] = { "contact", "poc" }; // in any case

// The region rules of the catalogue's rows (RegionRule).
template<DigitPattern P>
std::vector<Region> const& digit_regions_of(std::string_view s, DigitIndex const* digits, std::vector<Region>&)
{
    return digit_pattern_regions(P, s, *digits);
}
std::vector<Region> const& address_regions(std::string_view s, DigitIndex const* digits, std::vector<Region>& storage);
std::vector<Region> const& email_regions(std::string_view s, DigitIndex const* digits, std::vector<Region>& storage);
std::vector<Region> const& title_regions(std::string_view s, DigitIndex const* digits, std::vector<Region>& storage);
std::vector<Region> const& contact_regions(std::string_view s, DigitIndex const* digits, std::vector<Region>& storage);
std::vector<Region> const& company_regions(std::string_view s, DigitIndex const* digits, std::vector<Region>& storage);
std::vector<Region> const& labelled_regions(std::string_view s, DigitIndex const* digits, std::vector<Region>& storage);
std::vector<Region> const& greeting_regions(std::string_view s, DigitIndex const* digits, std::vector<Region>& storage);
std::vector<Region> const& agenda_regions(std::string_view s, DigitIndex const* digits, std::vector<Region>& storage);

// The first match of the sign-off name pattern from `from` on, found without the engine: the
// sign-off row's finder (Finder).
std::optional<platform::regex::Span> find_signoff_name(std::string_view text, std::size_t from = 0);

// The first e-mail address that the catalogue's e-mail pattern finds from `from` on, found
// without the engine: the same leftmost, greedy match. The name step cuts texts at these.
std::optional<platform::regex::Span> find_address(std::string_view text, std::size_t from = 0);

}
