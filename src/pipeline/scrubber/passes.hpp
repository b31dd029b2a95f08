#pragma once
// The pattern passes: each replaces every match of one catalogue pattern by a fixed
// placeholder and records each replacement. A match that is itself a placeholder ("[...]")
// stays as it is and is not recorded, so later passes never redact an earlier one's work.

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"
#include "platform/expected.hpp"
#include "pipeline/email.hpp"
#include "pipeline/scrubber/patterns.hpp"

namespace pipeline::scrubber {

// The input with every match of `pattern` replaced by `replacement`, except matches of the
// form "[...]"; one record per replaced match, in match order, start and end 0. Fails only on
// a match error, with the pattern's name: "UK bank account regex: match limit exceeded".
app::Result<std::string> apply_regex_replacement(std::string_view input, platform::regex::Regex const& pattern,
    std::string_view pattern_name, std::string_view replacement, std::string_view category,
    std::vector<PiiReplacement>& records, platform::regex::Utf8 utf8 = platform::regex::Utf8::Check);

// The same on a text in place; true when it changed (a text without matches is not copied).
// A changed text may get storage a longer text had, more than it needs.
// `regions`: where matches can lie (patterns.hpp); null: anywhere. `replaced`, when given,
// receives the spans replaced, in the text as it was.
app::Result<bool> apply_regex_replacement_in_place(std::string& text, platform::regex::Regex const& pattern,
    std::string_view pattern_name, std::string_view replacement, std::string_view category,
    std::vector<PiiReplacement>& records, platform::regex::Utf8 utf8 = platform::regex::Utf8::Check,
    std::vector<Region> const* regions = nullptr, std::vector<platform::regex::Span>* replaced = nullptr);

// Every match of the pattern in the regions, in order (a whole-text search when null).
platform::Expected<void> for_each_match_in(std::string_view text, platform::regex::Regex const& pattern,
    std::vector<Region> const* regions, std::function<void(platform::regex::Match const&)> const& visit,
    platform::regex::Utf8 utf8);

// A pass whose pattern has an engine-free finder (its row's `finder`), as
// apply_regex_replacement_in_place would apply the pattern: the whole text is searched.
bool apply_finder_replacement_in_place(std::string& text, Finder find, std::string_view replacement, std::string_view category,
    std::vector<PiiReplacement>& records, std::vector<platform::regex::Span>* replaced = nullptr);

// The text cut at every e-mail address: the parts between them, one more than there are
// addresses, appended to `parts`. With `records`, one "EMAIL" record per address, in order.
// "a x@y.org b" -> "a ", " b". A text without an address is its one part, moved, not copied.
void split_at_addresses(std::string text, std::vector<std::string>& parts, std::vector<PiiReplacement>* records = nullptr);

// The parts joined again, with "[EMAIL]" where each address was; a single part is moved out.
std::string join_with_addresses(std::span<std::string> parts);

}
