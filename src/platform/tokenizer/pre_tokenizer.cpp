/*
 * Splits words, held as byte ranges of one text, into smaller words. The Bert step cuts on
 * whitespace and makes each punctuation character a word of its own. A Split step searches its
 * pattern inside each word, optionally inverts which pieces count as matches, and keeps pieces
 * according to its delimiter behavior. A Sequence feeds each step's output to the next through the
 * same word list.
 */
#include "platform/tokenizer/pre_tokenizer.hpp"

#include <algorithm>

#include "platform/tokenizer/bert_chars.hpp"
#include "platform/tokenizer/normalized.hpp"

namespace platform::tokenizer {

namespace {

void split_bert(std::string_view text, Word word, std::vector<Word>& out)
{
    std::uint32_t start = word.start;
    bool in_word = false;
    for (std::size_t at = word.start; at < word.end;) {
        auto here = static_cast<std::uint32_t>(at);
        char32_t c = decode_utf8(text, at);
        if (bert::is_whitespace(c)) {
            if (in_word)
                out.push_back({ start, here });
            in_word = false;
        } else if (bert::is_punctuation(c)) {
            if (in_word)
                out.push_back({ start, here });
            // For example, "hi, you" gives "hi", "," and "you".
            out.push_back({ here, static_cast<std::uint32_t>(at) });
            in_word = false;
        } else if (!in_word) {
            start = here;
            in_word = true;
        }
    }
    if (in_word)
        out.push_back({ start, word.end });
}

struct Cut {
    std::size_t start;
    std::size_t end;
    bool remove;
};

// The delimiter behaviours over a word cut into match and non-match pieces.
std::vector<Cut> cuts_for(std::vector<Piece> const& pieces, SplitBehavior behavior)
{
    std::vector<Cut> cuts;
    bool previous_match = false;
    switch (behavior) {
    case SplitBehavior::Removed:
        for (auto const& p : pieces)
            cuts.push_back({ p.start, p.end, p.is_match });
        break;
    case SplitBehavior::Isolated:
        for (auto const& p : pieces)
            cuts.push_back({ p.start, p.end, false });
        break;
    case SplitBehavior::Contiguous:
        for (auto const& p : pieces) {
            // Contiguous merges each piece into the previous one of the same kind. For example,
            // match, match, gap gives one cut for both matches and one for the gap.
            if (p.is_match == previous_match && !cuts.empty())
                cuts.back().end = p.end;
            else
                cuts.push_back({ p.start, p.end, false });
            previous_match = p.is_match;
        }
        break;
    case SplitBehavior::MergedWithPrevious:
        for (auto const& p : pieces) {
            // A match joins the gap before it. A match that follows another match, or that starts
            // the word, stays its own cut.
            if (p.is_match && !previous_match && !cuts.empty())
                cuts.back().end = p.end;
            else
                cuts.push_back({ p.start, p.end, false });
            previous_match = p.is_match;
        }
        break;
    case SplitBehavior::MergedWithNext:
        // Walking backwards lets a match join the gap after it, and the cuts are reversed
        // afterwards to restore order. For example, gap, match, gap gives the first gap, then the
        // match joined to the last gap.
        for (auto p = pieces.rbegin(); p != pieces.rend(); ++p) {
            if (p->is_match && !previous_match && !cuts.empty())
                cuts.back().start = p->start;
            else
                cuts.push_back({ p->start, p->end, false });
            previous_match = p->is_match;
        }
        std::reverse(cuts.begin(), cuts.end());
        break;
    }
    return cuts;
}

Expected<void> split_pattern(std::string_view text, Word word, PreTokenizer::Split const& split, std::vector<Word>& out)
{
    std::string_view inside = text.substr(word.start, word.end - word.start);
    auto matches = split.pattern.find_all(inside);
    if (!matches)
        return std::unexpected(std::move(matches).error());
    auto pieces = pieces_of(inside.size(), *matches);
    // invert swaps which pieces count as delimiters before the behavior is applied.
    if (split.invert) {
        for (auto& p : pieces)
            p.is_match = !p.is_match;
    }
    for (auto const& cut : cuts_for(pieces, split.behavior)) {
        // Removed and empty cuts are dropped, and the rest are shifted from word-relative offsets
        // to text offsets.
        if (!cut.remove && cut.end > cut.start)
            out.push_back({ static_cast<std::uint32_t>(word.start + cut.start), static_cast<std::uint32_t>(word.start + cut.end) });
    }
    return {};
}

}

Expected<PreTokenizer> PreTokenizer::whitespace()
{
    // With invert, the runs of word characters and the runs of other non-space characters are the
    // words kept, and the whitespace between them is removed. For example, "Hi, you" gives "Hi",
    // "," and "you".
    auto pattern = Pattern::regex(R"(\w+|[^\w\s]+)");
    if (!pattern)
        return std::unexpected(std::move(pattern).error());
    return PreTokenizer(Split { std::move(*pattern), SplitBehavior::Removed, true });
}

Expected<void> PreTokenizer::apply(std::string_view text, std::vector<Word>& words) const
{
    if (auto const* sequence = std::get_if<Sequence>(&m_step)) {
        for (auto const& step : sequence->steps) {
            auto applied = step.apply(text, words);
            if (!applied)
                return applied;
        }
        return {};
    }
    std::vector<Word> out;
    out.reserve(words.size() * 2);
    for (Word word : words) {
        if (std::holds_alternative<Bert>(m_step)) {
            split_bert(text, word, out);
            continue;
        }
        auto applied = split_pattern(text, word, std::get<Split>(m_step), out);
        if (!applied)
            return applied;
    }
    // The input list is replaced only after every word has been split, so a failing step leaves it
    // unchanged.
    words = std::move(out);
    return {};
}

}
