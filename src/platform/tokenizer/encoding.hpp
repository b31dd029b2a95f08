#pragma once
// What encoding one text gives: per token its id, type id, attention mask value and the byte
// range of the original text it stands for. Special tokens added around the text and padding
// tokens have empty ranges ({0, 0}); a special token written inside the text keeps its range.
//   "Hi" -> ids {101, 7632, 102}, mask {1, 1, 1}, offsets {{0,0}, {0,2}, {0,0}}

#include <cstdint>
#include <string>
#include <vector>

namespace platform::tokenizer {

struct Span {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    bool operator==(Span const&) const = default;
};

struct Encoding {
    std::vector<std::uint32_t> ids;
    std::vector<std::uint32_t> type_ids;
    std::vector<std::uint32_t> attention_mask;
    std::vector<Span> offsets;

    std::size_t size() const { return ids.size(); }
    bool operator==(Encoding const&) const = default;
};

}
