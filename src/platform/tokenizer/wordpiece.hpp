#pragma once
// The WordPiece model: each word becomes its longest vocabulary prefix, then the longest
// continuations ("##"-prefixed entries) of the rest, greedily; a word with a piece that no
// entry covers, or longer than `max_input_chars_per_word` characters, is one unknown token.
//   "unaffable" -> "un", "##aff", "##able"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/expected.hpp"
#include "platform/tokenizer/encoding.hpp"

namespace platform::tokenizer {

// A model token: its id and the byte range of the normalized text it covers.
struct Token {
    std::uint32_t id;
    std::uint32_t start;
    std::uint32_t end;
};

class WordPiece {
public:
    WordPiece() = default; // an empty vocabulary: every word is unknown
    // Not copyable: the id -> token table points into the vocabulary's nodes.
    WordPiece(WordPiece const&) = delete;
    WordPiece& operator=(WordPiece const&) = delete;
    WordPiece(WordPiece&&) = default;
    WordPiece& operator=(WordPiece&&) = default;
    // Fails when `unk_token` is not in the vocabulary.
    static Expected<WordPiece> create(std::vector<std::pair<std::string, std::uint32_t>> vocab, std::string unk_token,
        std::string continuing_prefix, std::size_t max_input_chars_per_word);

    // Appends the tokens of the word `text[start, end)`.
    void tokenize(std::string_view text, std::uint32_t start, std::uint32_t end, std::vector<Token>& out) const;

    std::optional<std::uint32_t> id_of(std::string_view token) const;
    std::optional<std::string_view> token_of(std::uint32_t id) const;

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept;
    };
    using Map = std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>>;

    static std::optional<std::uint32_t> find(Map const& map, std::string_view key)
    {
        auto found = map.find(key);
        if (found == map.end())
            return std::nullopt;
        return found->second;
    }

    Map m_words;
    std::vector<std::string const*> m_tokens; // by id
    Map m_continuations; // keyed without the prefix
    std::size_t m_longest_word = 0;
    std::size_t m_longest_continuation = 0;
    std::uint32_t m_unk_id = 0;
    std::size_t m_max_chars = 100;
};

}
