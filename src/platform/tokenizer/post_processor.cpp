/*
 * Wraps one encoded text in a template. Each item either inserts all of the text's tokens with the
 * item's type id, or inserts its special token ids with mask 1 and an empty span. A
 * default-constructed processor returns encodings unchanged.
 */
#include "platform/tokenizer/post_processor.hpp"

namespace platform::tokenizer {

PostProcessor::PostProcessor(std::vector<Item> single)
    : m_single(std::move(single))
    , m_identity(false)
{
    for (auto const& item : m_single)
        m_added += item.is_sequence ? 0 : item.ids.size();
}

Encoding PostProcessor::apply(Encoding sequence) const
{
    if (m_identity)
        return sequence;
    Encoding out;
    std::size_t total = sequence.size() + m_added;
    out.ids.reserve(total);
    out.type_ids.reserve(total);
    out.attention_mask.reserve(total);
    out.offsets.reserve(total);
    for (auto const& item : m_single) {
        if (item.is_sequence) {
            out.ids.insert(out.ids.end(), sequence.ids.begin(), sequence.ids.end());
            out.type_ids.insert(out.type_ids.end(), sequence.size(), item.type_id);
            out.attention_mask.insert(out.attention_mask.end(), sequence.attention_mask.begin(), sequence.attention_mask.end());
            out.offsets.insert(out.offsets.end(), sequence.offsets.begin(), sequence.offsets.end());
            continue;
        }
        for (std::uint32_t id : item.ids) {
            out.ids.push_back(id);
            out.type_ids.push_back(item.type_id);
            out.attention_mask.push_back(1);
            out.offsets.push_back({});
        }
    }
    return out;
}

}
