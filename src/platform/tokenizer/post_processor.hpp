#pragma once
// The "post_processor" of a tokenizer.json for one text: TemplateProcessing's "single"
// template or BertProcessing ([CLS] text [SEP]). Special tokens get type ids from the
// template, mask 1 and an empty range.

#include <cstdint>
#include <vector>

#include "platform/tokenizer/encoding.hpp"

namespace platform::tokenizer {

class PostProcessor {
public:
    struct Item {
        bool is_sequence;
        std::vector<std::uint32_t> ids; // of a special token
        std::uint32_t type_id;
    };

    PostProcessor() = default; // adds nothing
    explicit PostProcessor(std::vector<Item> single);

    // How many tokens the template adds to one text.
    std::size_t added() const { return m_added; }
    Encoding apply(Encoding sequence) const;

private:
    std::vector<Item> m_single;
    std::size_t m_added = 0;
    bool m_identity = true;
};

}
