/*
 * Truncates one encoding and pads a batch. Both change all four per-token vectors together, so the
 * vectors keep equal lengths.
 */
#include "platform/tokenizer/padding.hpp"

#include <algorithm>

namespace platform::tokenizer {

namespace {

template<class T>
void keep(std::vector<T>& values, std::size_t length, Direction direction)
{
    // Right keeps the first length items and Left the last. Truncate calls this only when the size
    // exceeds length, so the erase range stays valid.
    if (direction == Direction::Right)
        values.resize(length);
    else
        values.erase(values.begin(), values.end() - static_cast<std::ptrdiff_t>(length));
}

template<class T>
void grow(std::vector<T>& values, std::size_t length, T value, Direction direction)
{
    // Only reached when the vector is shorter than length, so this subtraction does not wrap.
    std::size_t missing = length - values.size();
    if (direction == Direction::Right)
        values.insert(values.end(), missing, value);
    else
        values.insert(values.begin(), missing, value);
}

}

void truncate(Encoding& encoding, std::size_t max_length, Direction direction)
{
    if (encoding.size() <= max_length)
        return;
    keep(encoding.ids, max_length, direction);
    keep(encoding.type_ids, max_length, direction);
    keep(encoding.attention_mask, max_length, direction);
    keep(encoding.offsets, max_length, direction);
}

void pad(std::span<Encoding> encodings, Padding const& padding)
{
    std::size_t length = 0;
    if (padding.fixed_length) {
        length = *padding.fixed_length;
    } else {
        for (auto const& encoding : encodings)
            length = std::max(length, encoding.size());
    }
    // Rounds the length up. For example, a longest length of 13 with a multiple of 8 gives 16. A
    // length already on a multiple, or a multiple of 0, is left as it is.
    if (padding.pad_to_multiple_of && *padding.pad_to_multiple_of > 0 && length % *padding.pad_to_multiple_of != 0)
        length += *padding.pad_to_multiple_of - length % *padding.pad_to_multiple_of;
    for (auto& encoding : encodings) {
        // Encodings already at or beyond the target keep their size, so padding never shortens
        // one.
        if (encoding.size() >= length)
            continue;
        grow(encoding.ids, length, padding.pad_id, padding.direction);
        grow(encoding.type_ids, length, padding.pad_type_id, padding.direction);
        grow(encoding.attention_mask, length, std::uint32_t { 0 }, padding.direction);
        grow(encoding.offsets, length, Span {}, padding.direction);
    }
}

}
