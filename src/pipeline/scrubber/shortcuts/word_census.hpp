#pragma once
// Which of several rows' words a text holds, found in one scan: for rows whose words are rare in
// mail, so that most texts rule them all out at once. No pass brings such a word into a text (a
// pass's placeholder, "[", upper-case letters, "_" and "]", holds none, and no word spans a "["
// or "]"), so what a text lacks when the passes begin, it lacks in every later form.

#include <cstddef>
#include <span>
#include <string_view>

namespace pipeline::scrubber {

enum class PatternId : std::size_t; // the catalogue's row numbers (patterns.hpp), below 32

class WordCensus {
public:
    // A row's words (case-sensitive; "+" among them is looked for on its own).
    struct Counted {
        PatternId id;
        std::span<std::string_view const> words;
    };
    // At most this many words over all the counted rows.
    static constexpr std::size_t kMostWords = 16;

    WordCensus(std::string_view text, std::span<Counted const> counted);

    // False only when the text holds none of the row's words; true for rows not counted.
    bool may_hold(PatternId id) const { return m_present >> static_cast<std::size_t>(id) & 1; }

private:
    unsigned m_present = 0; // one bit per row number, set for those not counted
};

}
