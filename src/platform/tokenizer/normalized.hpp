#pragma once
// A piece of the original text under normalization: the current UTF-8 text and, for each of its
// bytes, the byte range of the original character it came from (the alignment map). Every
// normalizer step rebuilds it character by character through `Builder`, so a token found in
// the normalized text maps back to the original: its first byte's start to its last byte's end.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tokenizer/encoding.hpp"

namespace platform::tokenizer {

class NormalizedText {
public:
    NormalizedText() = default;
    // `original` starts at byte `base` of the whole text.
    NormalizedText(std::string_view original, std::uint32_t base);

    std::string const& text() const { return m_text; }
    std::uint32_t base() const { return m_base; }
    // The original range of the character whose bytes begin at `at`.
    Span alignment_at(std::size_t at) const { return m_alignment[at]; }
    // The original range of the normalized bytes [begin, end), end > begin.
    Span original(std::size_t begin, std::size_t end) const
    {
        return { m_alignment[begin].start, m_alignment[end - 1].end };
    }

    class Builder {
    public:
        explicit Builder(NormalizedText const& source);
        void push(char32_t code_point, Span alignment);
        void push_ascii(char byte, Span alignment)
        {
            m_text.push_back(byte);
            m_alignment.push_back(alignment);
        }
        // Copies the source bytes [begin, end) with their alignment.
        void copy(std::size_t begin, std::size_t end);
        NormalizedText finish() &&;

    private:
        NormalizedText const& m_source;
        std::string m_text;
        std::vector<Span> m_alignment;
    };

private:
    std::string m_text;
    std::vector<Span> m_alignment;
    std::uint32_t m_base = 0;
};

// Decodes the well-formed UTF-8 character at `at` and moves `at` past it.
char32_t decode_utf8(std::string_view text, std::size_t& at);
void append_utf8(std::string& out, char32_t code_point);

}
