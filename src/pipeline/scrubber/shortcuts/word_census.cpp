/*
 * Sets a bit for each counted row whose words appear in the text. It repeatedly calls
 * find_any_word over the words of rows still undecided and settles every row with a word at the
 * hit, so the search narrows each round. A text holding none of the words ends after a single
 * scan.
 */
#include "pipeline/scrubber/shortcuts/word_census.hpp"

#include <algorithm>
#include <array>

#include "pipeline/scrubber/shortcuts/scan.hpp"
#include "pipeline/scrubber/shortcuts/word_finder.hpp"

namespace pipeline::scrubber {

using namespace shortcuts;

namespace {

// Row numbers are below 32, so each one fits a bit of the unsigned masks.
unsigned bit(PatternId id)
{
    return 1u << static_cast<std::size_t>(id);
}

}

WordCensus::WordCensus(std::string_view text, std::span<Counted const> counted)
{
    unsigned counted_bits = 0;
    for (auto const& row : counted)
        counted_bits |= bit(row.id);
    // Rows not counted start present, so may_hold answers true for them, while counted rows start
    // absent until one of their words is found.
    m_present = ~counted_bits;
    unsigned pending = counted_bits;
    // "+" alone would make every byte after it a candidate: looked for on its own.
    for (auto const& row : counted) {
        if (std::ranges::find(row.words, "+") != row.words.end() && text.find('+') != std::string_view::npos)
            m_present |= bit(row.id);
    }
    // Each round searches only the words of rows still pending and stops once none are pending or
    // no word remains ahead.
    for (std::size_t from = 0; pending != 0;) {
        std::array<std::string_view, kMostWords> words {};
        std::size_t count = 0;
        for (auto const& row : counted) {
            if (!(pending & bit(row.id)))
                continue;
            for (auto word : row.words)
                if (word != "+" && count < words.size())
                    words[count++] = word;
        }
        std::size_t found = find_any_word(text, std::span(words.data(), count), from);
        if (found == std::string_view::npos)
            break;
        // Several rows may share the word found, so every pending row with a word at that spot is
        // settled in the same round; the comparison is case-sensitive.
        for (auto const& row : counted)
            if ((pending & bit(row.id)) && any_word_here(text, found, row.words, false)) {
                m_present |= bit(row.id);
                pending &= ~bit(row.id);
            }
        // Resuming one past the hit still finds words of other rows that overlap it.
        from = found + 1;
    }
}

}
