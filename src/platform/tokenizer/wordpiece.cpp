/*
 * Tokenizes words with greedy longest-match-first WordPiece. create splits the vocabulary into
 * whole-word entries and continuation entries (prefix stripped), and records the longest key of
 * each so a search never starts past the longest possible match. tokenize works on byte ranges and
 * only ever cuts at UTF-8 character boundaries. A word that is too long, or that has any piece
 * with no match, becomes a single unknown token.
 */
#include "platform/tokenizer/wordpiece.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace platform::tokenizer {

namespace {

// True for UTF-8 bytes of the form 10xxxxxx, which never start a character.
bool is_continuation_byte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}

std::size_t WordPiece::Hash::operator()(std::string_view text) const noexcept
{
    // FNV-1a: vocabulary keys are short, and this beats the library's hash on them.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    // Folds the high half into the low half, so a 32-bit size_t still depends on all 64 bits.
    return static_cast<std::size_t>(hash ^ (hash >> 32));
}

Expected<WordPiece> WordPiece::create(std::vector<std::pair<std::string, std::uint32_t>> vocab, std::string unk_token,
    std::string continuing_prefix, std::size_t max_input_chars_per_word)
{
    WordPiece model;
    model.m_max_chars = max_input_chars_per_word;
    model.m_words.reserve(vocab.size());
    for (auto& [token, id] : vocab) {
        // With prefix ##, the entry ##ing is also stored as ing among the continuations; a token
        // equal to the bare prefix is not. Every token stays among the whole words too.
        if (!continuing_prefix.empty() && token.starts_with(continuing_prefix) && token.size() > continuing_prefix.size()) {
            std::string rest = token.substr(continuing_prefix.size());
            model.m_longest_continuation = std::max(model.m_longest_continuation, rest.size());
            model.m_continuations.emplace(std::move(rest), id);
        }
        model.m_longest_word = std::max(model.m_longest_word, token.size());
        model.m_words.emplace(std::move(token), id);
    }
    // With an empty prefix, continuations use the same map as whole words.
    if (continuing_prefix.empty()) {
        model.m_continuations = model.m_words;
        model.m_longest_continuation = model.m_longest_word;
    }
    // Builds the id-to-token table from pointers to keys inside m_words. Its size is capped at
    // twice the vocabulary size plus one, so ids beyond that cap get no entry and token_of returns
    // nullopt for them.
    for (auto const& [token, id] : model.m_words) {
        if (id >= model.m_tokens.size())
            model.m_tokens.resize(std::min<std::size_t>(id + 1, model.m_words.size() * 2 + 1));
        if (id < model.m_tokens.size())
            model.m_tokens[id] = &token;
    }
    // create fails when unk_token is not in the vocabulary.
    auto unk = find(model.m_words, unk_token);
    if (!unk)
        return std::unexpected(fmt::format("the unknown token `{}` is not in the vocabulary", unk_token));
    model.m_unk_id = *unk;
    return model;
}

// Appends to out; start and end are byte offsets into text, and every token pushed uses the same
// offsets.
void WordPiece::tokenize(std::string_view text, std::uint32_t start, std::uint32_t end, std::vector<Token>& out) const
{
    std::string_view word = text.substr(start, end - start);
    std::size_t chars = 0;
    for (char c : word)
        chars += !is_continuation_byte(c);
    // Counts characters as bytes that are not continuation bytes: "héllo" is 6 bytes but 5
    // characters.
    if (chars > m_max_chars) {
        out.push_back({ m_unk_id, start, end });
        return;
    }
    // first marks where this word's tokens begin, so a failure can roll them back.
    std::size_t first = out.size();
    std::size_t at = 0;
    while (at < word.size()) {
        Map const& map = at == 0 ? m_words : m_continuations;
        std::size_t longest = at == 0 ? m_longest_word : m_longest_continuation;
        // Example: at 0, with a longest whole word of 4, the first candidate is word[0,4), and it
        // shrinks until a prefix of the word is found in the map.
        std::size_t stop = std::min(word.size(), at + longest);
        // Moves stop back off a continuation byte, so no candidate ends in the middle of a
        // character.
        while (stop < word.size() && is_continuation_byte(word[stop]))
            --stop;
        std::optional<std::uint32_t> id;
        while (stop > at) {
            id = find(map, word.substr(at, stop - at));
            if (id)
                break;
            // Steps back one whole character at a time.
            do
                --stop;
            while (stop > at && is_continuation_byte(word[stop]));
        }
        // Nothing matched at this position, so the pieces already found are dropped and the whole
        // word [start, end) becomes one unknown token.
        if (!id) {
            out.resize(first);
            out.push_back({ m_unk_id, start, end });
            return;
        }
        out.push_back({ *id, static_cast<std::uint32_t>(start + at), static_cast<std::uint32_t>(start + stop) });
        at = stop;
    }
}

std::optional<std::uint32_t> WordPiece::id_of(std::string_view token) const
{
    return find(m_words, token);
}

std::optional<std::string_view> WordPiece::token_of(std::uint32_t id) const
{
    // Ids past the table, and gaps in it, have no token.
    if (id >= m_tokens.size() || !m_tokens[id])
        return std::nullopt;
    return *m_tokens[id];
}

}
