#pragma once
// Oniguruma patterns for the pattern-based steps of a tokenizer.json (Split, Replace,
// Whitespace). A `Pattern` is immutable once compiled and may be searched from several threads.

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/expected.hpp"
#include "platform/tokenizer/encoding.hpp"

namespace platform::tokenizer {

struct Match {
    std::size_t start;
    std::size_t end;
};

class Pattern {
public:
    // Fails with Oniguruma's complaint about the pattern.
    static Expected<Pattern> regex(std::string_view pattern);
    // The text itself, matched literally.
    static Expected<Pattern> literal(std::string_view text);

    // Every match in `text` from left to right, without overlaps. An empty match is kept,
    // except right where the previous match ended; the search then moves on by one character.
    Expected<std::vector<Match>> find_all(std::string_view text) const;

private:
    struct Compiled;
    explicit Pattern(std::shared_ptr<Compiled const> compiled)
        : m_compiled(std::move(compiled))
    {
    }
    std::shared_ptr<Compiled const> m_compiled;
};

// A text cut by the matches: every piece in order, marked as a match or not; empty gaps are left out.
struct Piece {
    std::size_t start;
    std::size_t end;
    bool is_match;
};
std::vector<Piece> pieces_of(std::size_t length, std::vector<Match> const& matches);

}
