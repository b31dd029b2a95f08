#pragma once
// The "added_tokens" of a tokenizer.json, split out of the text before anything else sees it:
// at each position the longest token that starts there wins, leftmost first. Tokens marked
// `normalized` are looked for in the normalized text instead (after the normalizer).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::tokenizer {

struct AddedToken {
    std::string content;
    std::uint32_t id;
    bool normalized;
};

struct TokenMatch {
    std::size_t start;
    std::size_t end;
    std::uint32_t id;
};

class AddedTokenMatcher {
public:
    AddedTokenMatcher() = default;
    explicit AddedTokenMatcher(std::vector<AddedToken const*> tokens);

    bool empty() const { return m_tokens.empty(); }
    std::vector<TokenMatch> find_all(std::string_view text) const;

private:
    std::vector<AddedToken> m_tokens; // longest first
    std::array<bool, 256> m_first_bytes {};
};

}
