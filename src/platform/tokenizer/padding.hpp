#pragma once
// The "truncation" and "padding" of a tokenizer.json. Truncation cuts one text's tokens to
// `max_length` minus what the post-processor adds, at its end (Right) or its start (Left);
// with one text every strategy but OnlySecond cuts that text. Padding brings every encoding
// of a batch to the longest (BatchLongest) or to a fixed length, rounded up to a multiple,
// with mask 0 and empty ranges.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/tokenizer/encoding.hpp"

namespace platform::tokenizer {

enum class Direction { Left, Right };
enum class TruncationStrategy { LongestFirst, OnlyFirst, OnlySecond };

struct Truncation {
    std::size_t max_length = 512;
    std::size_t stride = 0;
    TruncationStrategy strategy = TruncationStrategy::LongestFirst;
    Direction direction = Direction::Right;
};

struct Padding {
    std::optional<std::size_t> fixed_length; // none: the longest of the batch
    Direction direction = Direction::Right;
    std::optional<std::size_t> pad_to_multiple_of;
    std::uint32_t pad_id = 0;
    std::uint32_t pad_type_id = 0;
    std::string pad_token = "[PAD]";
};

void truncate(Encoding& encoding, std::size_t max_length, Direction direction);
void pad(std::span<Encoding> encodings, Padding const& padding);

}
