#pragma once
// The harvested names cleaned into the list that is replaced: no stop words, no duplicates,
// longest first (a name is replaced before the shorter names inside it).

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace pipeline::scrubber {

// Lower-case words that are never names.
extern std::array<std::string_view, 61> const kNameStopWords;

// Sorted byte-wise, without duplicates, at least 3 bytes, no stop word (compared lower-cased),
// then stably longest first.
std::vector<std::string> prepare_names(std::vector<std::string> candidates);

}
