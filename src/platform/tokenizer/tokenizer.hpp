#pragma once
// A sub-word tokenizer loaded from a tokenizer.json: added tokens split out first, then the
// normalizer, the pre-tokenizer, the WordPiece model, truncation, the post-processor and
// padding, in the file's order. Byte ranges of the original text follow every token.
//
// A Tokenizer is a value: copies share the loaded pipeline (immutable) and keep their own
// truncation and padding. `encode` and `encode_batch` are const and may run on several
// threads at once; the setters need exclusive use. Failures are plain texts.
//   auto tokenizer = TRY(Tokenizer::from_file(path));   // "unsupported model type `BPE`"
//   auto encoding = TRY(tokenizer.encode("Hello"));     // ids {101, 7592, 102}

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expected.hpp"
#include "platform/tokenizer/encoding.hpp"
#include "platform/tokenizer/padding.hpp"

namespace platform::parallel {
class Pool;
}

namespace platform::tokenizer {

struct Pipeline;

class Tokenizer {
public:
    static Expected<Tokenizer> from_file(std::filesystem::path const& path);
    static Expected<Tokenizer> from_json(std::string_view json);

    // Rejects a maximum length below the tokens the post-processor adds, and a stride that
    // is not below the length left for the text.
    Expected<void> set_truncation(Truncation const& truncation);
    void no_truncation() { m_truncation.reset(); }
    std::optional<Truncation> const& truncation() const { return m_truncation; }

    void set_padding(Padding padding) { m_padding = std::move(padding); }
    void no_padding() { m_padding.reset(); }
    std::optional<Padding> const& padding() const { return m_padding; }

    // One text with its special tokens. Fails on text that is not UTF-8, on a failed
    // pattern search and on the OnlySecond truncation strategy (there is no second text).
    Expected<Encoding> encode(std::string_view text) const;

    // Every text in order, encoded on the data-parallel pool, then padded together.
    // The first failure (in text order) fails the whole batch.
    Expected<std::vector<Encoding>> encode_batch(std::span<std::string const> texts) const;
    Expected<std::vector<Encoding>> encode_batch(std::span<std::string const> texts, parallel::Pool& pool) const;
    Expected<std::vector<Encoding>> encode_batch(std::span<std::string_view const> texts, parallel::Pool& pool) const;

    std::optional<std::uint32_t> token_to_id(std::string_view token) const;
    std::optional<std::string_view> id_to_token(std::uint32_t id) const;

private:
    Tokenizer() = default;
    Expected<Encoding> encode_unpadded(std::string_view text) const;
    template<class Text>
    Expected<std::vector<Encoding>> encode_all(std::span<Text const> texts, parallel::Pool& pool) const;

    std::shared_ptr<Pipeline const> m_pipeline;
    std::optional<Truncation> m_truncation;
    std::optional<Padding> m_padding;
};

}
