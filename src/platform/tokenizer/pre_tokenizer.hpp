#pragma once
// The "pre_tokenizer" of a tokenizer.json: cuts the normalized text into words before the
// model sees them. BertPreTokenizer (white space removed, punctuation on its own),
// Whitespace (runs of word characters or of other non-space characters), Split with an
// Oniguruma pattern or a literal and one of the five delimiter behaviours, or a Sequence.
// Words are byte ranges of the normalized text; empty words are dropped.

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/expected.hpp"
#include "platform/tokenizer/onig_pattern.hpp"

namespace platform::tokenizer {

struct Word {
    std::uint32_t start;
    std::uint32_t end;
};

enum class SplitBehavior { Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous };

class PreTokenizer {
public:
    struct Bert { };
    struct Split {
        Pattern pattern;
        SplitBehavior behavior;
        bool invert;
    };
    struct Sequence {
        std::vector<PreTokenizer> steps;
    };

    explicit PreTokenizer(Bert bert)
        : m_step(bert)
    {
    }
    explicit PreTokenizer(Split split)
        : m_step(std::move(split))
    {
    }
    explicit PreTokenizer(Sequence sequence)
        : m_step(std::move(sequence))
    {
    }
    // Whitespace is Split on `\w+|[^\w\s]+`, keeping the matches.
    static Expected<PreTokenizer> whitespace();

    // Replaces `words` (ranges of `text`) by their parts. Fails only when a pattern search fails.
    Expected<void> apply(std::string_view text, std::vector<Word>& words) const;

private:
    std::variant<Bert, Split, Sequence> m_step;
};

}
