/*
 * Pipeline holds the stages encode_unpadded runs, with raw added tokens matched first. LoadedFile
 * adds the file's truncation and padding, which Tokenizer::from_json turns into per-copy settings
 * while the Pipeline goes behind a shared const pointer.
 */
#pragma once
// The loaded, immutable stages of a tokenizer (shared by copies of a Tokenizer).

#include <optional>
#include <vector>

#include "platform/tokenizer/added_tokens.hpp"
#include "platform/tokenizer/normalizer.hpp"
#include "platform/tokenizer/padding.hpp"
#include "platform/tokenizer/post_processor.hpp"
#include "platform/tokenizer/pre_tokenizer.hpp"
#include "platform/tokenizer/wordpiece.hpp"

namespace platform::tokenizer {

struct Pipeline {
    AddedTokenMatcher raw_tokens;
    // Added tokens whose `normalized` flag is set are matched in the normalizer's output;
    // raw_tokens are matched in the untouched input.
    AddedTokenMatcher normalized_tokens;
    std::optional<Normalizer> normalizer;
    std::optional<PreTokenizer> pre_tokenizer;
    WordPiece model;
    PostProcessor post_processor;
};

struct LoadedFile {
    Pipeline pipeline;
    std::optional<Truncation> truncation;
    std::optional<Padding> padding;
};

}
