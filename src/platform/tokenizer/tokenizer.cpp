/*
 * Loading builds one immutable Pipeline from tokenizer.json and shares it between copies. Encoding
 * first cuts the input at raw added tokens, normalizes each stretch between them, cuts again at
 * normalized added tokens, pre-tokenizes, and runs WordPiece on each word; it then truncates and
 * applies the post-processor, and pads last. Every token carries a byte range of the original
 * input, mapped back through NormalizedText. Batches are encoded unpadded in parallel and padded
 * together afterwards, so padding sees every encoding at once.
 */
#include "platform/tokenizer/tokenizer.hpp"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "platform/parallel.hpp"
#include "platform/text.hpp"
#include "platform/tokenizer/normalized.hpp"
#include "platform/tokenizer/stages.hpp"
#include "platform/tokenizer/tokenizer_json.hpp"

namespace platform::tokenizer {

namespace {

// Keeps the four parallel arrays of Encoding the same length; every text token gets type id 0 and
// mask 1, and its span is already in original-input bytes.
void push_token(Encoding& encoding, std::uint32_t id, Span span)
{
    encoding.ids.push_back(id);
    encoding.type_ids.push_back(0);
    encoding.attention_mask.push_back(1);
    encoding.offsets.push_back(span);
}

// Normalizes, pre-tokenizes and tokenizes one stretch of text between added tokens.
Expected<void> encode_segment(Pipeline const& pipeline, std::string_view original, std::uint32_t base, Encoding& out,
    std::vector<Word>& words, std::vector<Token>& tokens)
{
    // base is the byte offset of this stretch within the whole input, so original() returns ranges
    // of the full input rather than of the stretch.
    NormalizedText normalized(original, base);
    if (pipeline.normalizer)
        TRY(pipeline.normalizer->apply(normalized));
    std::string const& text = normalized.text();

    // Encodes the normalized bytes [start, end). It starts from a single word spanning the range,
    // so that without a pre-tokenizer the model sees the whole stretch as one word.
    auto encode_words = [&](std::uint32_t start, std::uint32_t end) -> Expected<void> {
        if (end <= start)
            return {};
        // words and tokens are scratch buffers owned by the caller and reused across segments;
        // whatever they held before is discarded here.
        words.assign(1, Word { start, end });
        if (pipeline.pre_tokenizer)
            TRY(pipeline.pre_tokenizer->apply(text, words));
        for (Word word : words) {
            // WordPiece::tokenize appends to its output, so the buffer is emptied for each word.
            tokens.clear();
            pipeline.model.tokenize(text, word.start, word.end, tokens);
            for (auto const& token : tokens)
                push_token(out, token.id, normalized.original(token.start, token.end));
        }
        return {};
    };

    std::uint32_t previous = 0;
    // Example: normalized text "a[X]b" with a match at [1,4) encodes the words in [0,1), pushes
    // the match's id, then leaves [4,5) to the final call.
    for (auto const& match : pipeline.normalized_tokens.find_all(text)) {
        TRY(encode_words(previous, static_cast<std::uint32_t>(match.start)));
        push_token(out, match.id, normalized.original(match.start, match.end));
        previous = static_cast<std::uint32_t>(match.end);
    }
    // Covers the tail after the last match, or the whole text when nothing matched; an empty range
    // returns at once.
    return encode_words(previous, static_cast<std::uint32_t>(text.size()));
}

}

Expected<Tokenizer> Tokenizer::from_json(std::string_view json)
{
    // Truncation goes through set_truncation, so a max_length that leaves no room for the special
    // tokens fails at load rather than at encode; padding is taken without such a check.
    LoadedFile file = TRY(read_tokenizer_json(json));
    Tokenizer tokenizer;
    // The pipeline is const behind a shared_ptr: copies of the Tokenizer share it, and const
    // encodes on several threads only read it.
    tokenizer.m_pipeline = std::make_shared<Pipeline const>(std::move(file.pipeline));
    if (file.truncation)
        TRY(tokenizer.set_truncation(*file.truncation));
    tokenizer.m_padding = std::move(file.padding);
    return tokenizer;
}

Expected<Tokenizer> Tokenizer::from_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::unexpected(fmt::format("cannot open {}", path.string()));
    std::ostringstream contents;
    contents << in.rdbuf();
    // Only a hard read error (badbit) is reported here; anything read is handed to the JSON
    // reader, which rejects bad contents.
    if (in.bad())
        return std::unexpected(fmt::format("cannot read {}", path.string()));
    return from_json(contents.str());
}

Expected<void> Tokenizer::set_truncation(Truncation const& truncation)
{
    // Example: max_length 128 with a post-processor that adds 2 tokens leaves room 126, so the
    // stride must be below 126. A stride of 0 passes this check.
    std::size_t added = m_pipeline->post_processor.added();
    if (truncation.max_length < added) {
        return std::unexpected(fmt::format(
            "truncation to {} tokens leaves no room for the {} special tokens", truncation.max_length, added));
    }
    std::size_t room = truncation.max_length - added;
    if (truncation.stride > 0 && truncation.stride >= room) {
        return std::unexpected(fmt::format(
            "truncation stride {} is not below the {} tokens left for the text", truncation.stride, room));
    }
    m_truncation = truncation;
    return {};
}

std::optional<std::uint32_t> Tokenizer::token_to_id(std::string_view token) const
{
    return m_pipeline->model.id_of(token);
}

std::optional<std::string_view> Tokenizer::id_to_token(std::uint32_t id) const
{
    return m_pipeline->model.token_of(id);
}

Expected<Encoding> Tokenizer::encode_unpadded(std::string_view text) const
{
    // Validation comes first because offsets and character boundaries later assume UTF-8; offsets
    // are uint32_t, so longer inputs are refused before any cast can wrap.
    if (!text::is_valid_utf8(text))
        return std::unexpected(std::string("the text is not valid UTF-8"));
    if (text.size() > 0xFFFFFFFFu)
        return std::unexpected(std::string("the text is longer than 4 GiB"));
    Pipeline const& pipeline = *m_pipeline;
    Encoding sequence;
    // Guesses about one token per four bytes plus a few special tokens; the vectors still grow
    // past this if needed.
    sequence.ids.reserve(text.size() / 4 + 4);
    sequence.type_ids.reserve(text.size() / 4 + 4);
    sequence.attention_mask.reserve(text.size() / 4 + 4);
    sequence.offsets.reserve(text.size() / 4 + 4);
    std::vector<Word> words;
    std::vector<Token> tokens;
    std::size_t previous = 0;
    // Raw added tokens keep their own original byte spans; they are never normalized or split.
    for (auto const& match : pipeline.raw_tokens.find_all(text)) {
        // Adjacent matches, or a match at the very start, leave an empty stretch, which is
        // skipped.
        if (match.start > previous)
            TRY(encode_segment(pipeline, text.substr(previous, match.start - previous), static_cast<std::uint32_t>(previous), sequence, words, tokens));
        push_token(sequence, match.id, { static_cast<std::uint32_t>(match.start), static_cast<std::uint32_t>(match.end) });
        previous = match.end;
    }
    if (text.size() > previous)
        TRY(encode_segment(pipeline, text.substr(previous), static_cast<std::uint32_t>(previous), sequence, words, tokens));

    if (m_truncation) {
        // With one text there is nothing for OnlySecond to cut, so the request fails here, at
        // encode time.
        if (m_truncation->strategy == TruncationStrategy::OnlySecond)
            return std::unexpected(std::string("truncation strategy OnlySecond needs a second text"));
        // Only the text tokens are cut, before the post-processor adds its own: max_length 512
        // with 2 added tokens cuts to 510. set_truncation made sure this subtraction cannot go
        // below zero for this shared pipeline.
        truncate(sequence, m_truncation->max_length - pipeline.post_processor.added(), m_truncation->direction);
    }
    return pipeline.post_processor.apply(std::move(sequence));
}

Expected<Encoding> Tokenizer::encode(std::string_view text) const
{
    Encoding encoding = TRY(encode_unpadded(text));
    if (m_padding)
        pad(std::span(&encoding, 1), *m_padding);
    return encoding;
}

template<class Text>
Expected<std::vector<Encoding>> Tokenizer::encode_all(std::span<Text const> texts, parallel::Pool& pool) const
{
    std::vector<Encoding> encodings(texts.size());
    std::vector<std::optional<std::string>> failures(texts.size());
    // Each worker writes only the slots of its own indices in encodings and failures, so no
    // locking is needed. Errors are scanned after all work ends, in text order, so the error
    // returned does not depend on thread timing.
    pool.for_each(texts.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            auto encoded = encode_unpadded(texts[i]);
            if (encoded)
                encodings[i] = std::move(*encoded);
            else
                failures[i] = std::move(encoded).error();
        }
    });
    for (auto& failure : failures) {
        if (failure)
            return std::unexpected(std::move(*failure));
    }
    // Padding waits until every text is encoded because the padded length can depend on all of
    // them.
    if (m_padding)
        pad(encodings, *m_padding);
    return encodings;
}

Expected<std::vector<Encoding>> Tokenizer::encode_batch(std::span<std::string const> texts) const
{
    // Runs on the pool returned by parallel::shared().
    return encode_all(texts, parallel::shared());
}

Expected<std::vector<Encoding>> Tokenizer::encode_batch(std::span<std::string const> texts, parallel::Pool& pool) const
{
    return encode_all(texts, pool);
}

Expected<std::vector<Encoding>> Tokenizer::encode_batch(std::span<std::string_view const> texts, parallel::Pool& pool) const
{
    return encode_all(texts, pool);
}

}
