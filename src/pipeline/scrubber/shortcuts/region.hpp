#pragma once
// The stretches of a text that the shortcuts hand to the engine, and the digit runs they are
// found from.

#include <cstddef>

namespace pipeline::scrubber {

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

}
