#include "platform/json_writer.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "platform/text.hpp"

namespace platform::json {

namespace {

// Bytes that end a plain run: the quote, the backslash, control characters and every byte of
// 0x80 and above (checked as UTF-8 before it is copied).
constexpr auto kEndsRun = [] {
    std::array<bool, 256> table {};
    for (int byte = 0; byte < 256; ++byte)
        table[byte] = byte < 0x20 || byte == '"' || byte == '\\' || byte >= 0x80;
    return table;
}();

// Copies runs of bytes that need no escape in one append each; replies are mostly such runs.
void append_escaped(std::string& out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    char const* const data = text.data();
    std::size_t const size = text.size();
    std::size_t run = 0; // start of the bytes not yet appended
    std::size_t i = 0;
    while (i < size) {
        // Eight plain ASCII bytes at a time: none below 0x20, none a quote or a backslash,
        // none of 0x80 and above.
        while (i + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, data + i, 8);
            constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
            constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
            auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
            std::uint64_t ends = (word & kHigh) | ((word - 0x20 * kOnes) & ~word & kHigh)
                | has_zero(word ^ ('"' * kOnes)) | has_zero(word ^ ('\\' * kOnes));
            if (ends != 0) {
                // The lowest flag is exact (a borrow only spills upwards): straight to the first
                // byte that ends the run, rather than a byte at a time towards it.
                if constexpr (std::endian::native == std::endian::little)
                    i += static_cast<std::size_t>(std::countr_zero(ends)) / 8;
                break;
            }
            i += 8;
        }
        if (i >= size)
            break;
        auto byte = static_cast<unsigned char>(data[i]);
        if (!kEndsRun[byte]) {
            ++i;
            continue;
        }
        if (byte >= 0x80) {
            std::size_t length = text::utf8_sequence_length(text, i);
            if (length != 0) {
                i += length; // valid: stays in the run
                continue;
            }
            out.append(data + run, i - run);
            out += "\xEF\xBF\xBD";
            run = ++i;
            continue;
        }
        out.append(data + run, i - run);
        switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default: {
            char escape[6] = { '\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF] };
            out.append(escape, sizeof escape);
        }
        }
        run = ++i;
    }
    out.append(data + run, size - run);
    out.push_back('"');
}

}

void Writer::before_value()
{
    if (m_after_key) {
        m_after_key = false;
        return;
    }
    if (!m_has_value.empty()) {
        if (m_has_value.back())
            m_out.push_back(',');
        m_has_value.back() = true;
    }
}

void Writer::begin_object()
{
    before_value();
    m_out.push_back('{');
    m_has_value.push_back(false);
}

void Writer::end_object()
{
    m_has_value.pop_back();
    m_out.push_back('}');
}

void Writer::begin_array()
{
    before_value();
    m_out.push_back('[');
    m_has_value.push_back(false);
}

void Writer::end_array()
{
    m_has_value.pop_back();
    m_out.push_back(']');
}

void Writer::key(std::string_view name)
{
    before_value();
    append_escaped(m_out, name);
    m_out.push_back(':');
    m_after_key = true;
}

void Writer::null()
{
    before_value();
    m_out += "null";
}

void Writer::boolean(bool value)
{
    before_value();
    m_out += value ? "true" : "false";
}

// Integers go through to_chars, which writes the same decimal text as fmt without a
// formatting pass: a list reply has two of them in every replacement.
void Writer::integer(std::int64_t value)
{
    before_value();
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    m_out.append(digits, static_cast<std::size_t>(end - digits));
}

void Writer::unsigned_integer(std::uint64_t value)
{
    before_value();
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    m_out.append(digits, static_cast<std::size_t>(end - digits));
}

void Writer::float32(float value)
{
    if (!std::isfinite(value))
        return null();
    before_value();
    // fmt writes the shortest text that round-trips through the argument's own type.
    fmt::format_to(std::back_inserter(m_out), "{}", value);
}

void Writer::float64(double value)
{
    if (!std::isfinite(value))
        return null();
    before_value();
    fmt::format_to(std::back_inserter(m_out), "{}", value);
}

void Writer::string(std::string_view text)
{
    before_value();
    append_escaped(m_out, text);
}

void Writer::raw(std::string_view json_text)
{
    before_value();
    m_out += json_text;
}

std::string quote(std::string_view s)
{
    std::string out;
    out.reserve(s.size() + 2);
    append_escaped(out, s);
    return out;
}

void write_json(Writer& writer, std::string_view text) { writer.string(text); }
void write_json(Writer& writer, std::string const& text) { writer.string(text); }
void write_json(Writer& writer, bool value) { writer.boolean(value); }
void write_json(Writer& writer, std::uint64_t value) { writer.unsigned_integer(value); }
void write_json(Writer& writer, std::uint32_t value) { writer.unsigned_integer(value); }
void write_json(Writer& writer, std::int64_t value) { writer.integer(value); }
void write_json(Writer& writer, std::nullptr_t) { writer.null(); }
void write_json(Writer& writer, Encoded const& value) { writer.raw(value.deferred ? whole_text(value) : value.text); }

std::string whole_text(Encoded const& value)
{
    if (!value.deferred)
        return value.text;
    std::string out;
    out.reserve(value.deferred->size_hint());
    value.deferred->write([&out](std::string_view piece) { out.append(piece); });
    return out;
}

}
