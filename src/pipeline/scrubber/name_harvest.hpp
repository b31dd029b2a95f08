#pragma once
// Personal names harvested from a scrub's texts, before anything in them is replaced: from the
// From, To and Cc headers, and from the matches of the catalogue's harvest rows in the subject
// and the body.
//   From "John Smith <john.smith@x.org>" -> "John Smith", "John", "Smith", "john", "smith".

#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"
#include "pipeline/scrubber/shortcuts/digit_index.hpp"
#include "platform/pcre2_regex.hpp"

namespace pipeline::scrubber {

// Appends the names of one From, To or Cc text: the display name whole and word by word
// (words trimmed of non-alphanumeric characters), then the pieces of the address's local part
// (cut at ".", "-" and "_").
void extract_names_from_field(std::string_view header, std::vector<std::string>& names);

// Appends, for every match of `pattern` (its group 1 when it has one that took part), the run
// of capitalised words at the end of the match: joined and then one by one when there are two
// or more. `regions`: where the matches can lie (null: anywhere). Fails only on a match error.
app::Result<void> extract_names_from_body(std::string_view text, platform::regex::Regex const& pattern,
    std::string_view pattern_name, std::vector<std::string>& names, platform::regex::Utf8 utf8 = platform::regex::Utf8::Check,
    std::vector<Region> const* regions = nullptr);

}
