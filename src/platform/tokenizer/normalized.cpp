/*
 * Holds text under normalization with a per-byte map back to original byte ranges. The constructor
 * starts from the original and maps each byte to its own character's range, offset by base.
 * Builder makes a new text from an existing one: it appends code points with a given span or
 * copies source bytes with their spans. finish moves the result out and keeps the source's base.
 * decode_utf8 and append_utf8 convert between UTF-8 bytes and code points.
 */
#include "platform/tokenizer/normalized.hpp"

namespace platform::tokenizer {

NormalizedText::NormalizedText(std::string_view original, std::uint32_t base)
    : m_text(original)
    , m_base(base)
{
    m_alignment.resize(original.size());
    for (std::size_t at = 0; at < original.size();) {
        std::size_t start = at;
        decode_utf8(original, at);
        Span span { static_cast<std::uint32_t>(base + start), static_cast<std::uint32_t>(base + at) };
        // Every byte of a multi-byte character gets the whole character's span. For example, a
        // two-byte "é" at the start with base 10 gives both bytes {10, 12}.
        for (std::size_t i = start; i < at; ++i)
            m_alignment[i] = span;
    }
}

NormalizedText::Builder::Builder(NormalizedText const& source)
    : m_source(source)
{
    m_text.reserve(source.m_text.size());
    m_alignment.reserve(source.m_alignment.size());
}

void NormalizedText::Builder::push(char32_t code_point, Span alignment)
{
    std::size_t before = m_text.size();
    append_utf8(m_text, code_point);
    // One span is written per output byte, so the alignment stays exactly as long as the text
    // whatever the encoded width.
    m_alignment.insert(m_alignment.end(), m_text.size() - before, alignment);
}

void NormalizedText::Builder::copy(std::size_t begin, std::size_t end)
{
    m_text.append(m_source.m_text, begin, end - begin);
    m_alignment.insert(m_alignment.end(), m_source.m_alignment.begin() + static_cast<std::ptrdiff_t>(begin),
        m_source.m_alignment.begin() + static_cast<std::ptrdiff_t>(end));
}

// This can only be called on an rvalue because it moves the builder's buffers out.
NormalizedText NormalizedText::Builder::finish() &&
{
    NormalizedText out;
    out.m_text = std::move(m_text);
    out.m_alignment = std::move(m_alignment);
    out.m_base = m_source.m_base;
    return out;
}

char32_t decode_utf8(std::string_view text, std::size_t& at)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80) {
        at += 1;
        return lead;
    }
    // Lead bytes below 0xE0 start two-byte sequences and those below 0xF0 start three-byte ones;
    // anything higher starts four. Each continuation byte contributes its low six bits.
    if (lead < 0xE0) {
        char32_t c = ((lead & 0x1F) << 6) | (byte(1) & 0x3F);
        at += 2;
        return c;
    }
    if (lead < 0xF0) {
        char32_t c = ((lead & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        at += 3;
        return c;
    }
    char32_t c = ((lead & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    at += 4;
    return c;
}

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}
