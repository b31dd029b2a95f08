/*
 * Finds added tokens in a text by a left-to-right scan. The constructor copies the tokens and
 * sorts them longest first. At each position find_all tries them in that order, so the first hit
 * is the longest token starting there.
 */
#include "platform/tokenizer/added_tokens.hpp"

#include <algorithm>

namespace platform::tokenizer {

AddedTokenMatcher::AddedTokenMatcher(std::vector<AddedToken const*> tokens)
{
    for (auto const* token : tokens) {
        // An empty token has no first byte to index and is dropped.
        if (token->content.empty())
            continue;
        m_tokens.push_back(*token);
        m_first_bytes[static_cast<unsigned char>(token->content[0])] = true;
    }
    // The sort is stable, so among equal-length tokens with the same content the one given first
    // wins.
    std::stable_sort(m_tokens.begin(), m_tokens.end(),
        [](AddedToken const& a, AddedToken const& b) { return a.content.size() > b.content.size(); });
}

std::vector<TokenMatch> AddedTokenMatcher::find_all(std::string_view text) const
{
    std::vector<TokenMatch> matches;
    if (m_tokens.empty())
        return matches;
    for (std::size_t at = 0; at < text.size();) {
        if (!m_first_bytes[static_cast<unsigned char>(text[at])]) {
            ++at;
            continue;
        }
        AddedToken const* found = nullptr;
        for (auto const& token : m_tokens) {
            if (text.compare(at, token.content.size(), token.content) == 0) {
                found = &token;
                break;
            }
        }
        if (!found) {
            ++at;
            continue;
        }
        matches.push_back({ at, at + found->content.size(), found->id });
        // Matches never overlap because the scan resumes after the token. For example, tokens "ab"
        // and "bc" in "abc" yield only "ab".
        at += found->content.size();
    }
    return matches;
}

}
