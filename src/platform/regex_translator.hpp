#pragma once
// The scrubber's pattern dialect written as PCRE2 syntax (see pcre2_regex.hpp for what the
// dialect means): "\b", "\B" and "\s" spelled out in Unicode terms, "$" and "(?m)^" pinned
// down, and on request "\s*" runs made possessive. A pure text function of the pattern.

#include <string>
#include <string_view>

namespace platform::regex {

enum class SpaceRuns {
    Greedy,
    Possessive,
};

// The PCRE2 form of a pattern, after the adjustments above.
std::string translate(std::string_view pattern, SpaceRuns runs = SpaceRuns::Greedy);

// A pattern that matches `literal` itself: every ASCII character that is not a letter or a
// digit gets a backslash; other characters stay as they are. "O.Brien" -> "O\.Brien".
std::string escape(std::string_view literal);

// The word class of "\b": Alphabetic, marks, decimal digits, connector punctuation, Join_Control.
bool is_word_character(char32_t code_point);

}
