#include "platform/json_writer.hpp"

#include <cmath>

#include <fmt/format.h>

#include "platform/text.hpp"

namespace platform::json {

namespace {

void append_escaped(std::string& out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80) {
            // A run of non-ASCII bytes: every sequence, valid or not, lies wholly inside one.
            std::size_t end = i + 1;
            while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80)
                ++end;
            text::append_valid_utf8(out, text.substr(i, end - i));
            i = end;
            continue;
        }
        switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out.push_back(kHex[byte >> 4]);
                out.push_back(kHex[byte & 0xF]);
            } else {
                out.push_back(static_cast<char>(byte));
            }
        }
        ++i;
    }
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

void Writer::integer(std::int64_t value)
{
    before_value();
    fmt::format_to(std::back_inserter(m_out), "{}", value);
}

void Writer::unsigned_integer(std::uint64_t value)
{
    before_value();
    fmt::format_to(std::back_inserter(m_out), "{}", value);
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

}
