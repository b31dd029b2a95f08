#pragma once
// Strict JSON reading on nlohmann-json's parser, and the type checks that record readers share.
// The reader rejects what nlohmann accepts silently: a byte-order mark, a key repeated inside
// one object (nlohmann keeps the last), and nesting deeper than kMaxDepth. Numbers keep their
// exact kind: "2" is an integer, "2.0" a float, 2^64 a float (outside every integer type).
// Complaints are plain texts; record readers prefix the path of the bad value ("[3].to: ...").

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/expected.hpp"
#include "platform/try.hpp"

namespace platform::json {

using Value = nlohmann::json;

template<class T>
using Read = Expected<T>;

inline constexpr std::size_t kMaxDepth = 256;

// The whole text must be exactly one JSON value, white space around it allowed.
Read<Value> parse_strict(std::string_view text);

// A value as a complaint names it: "null", "boolean `true`", "integer `5`",
// "floating point `2.5`", "string \"abc\"", "sequence", "map".
std::string describe(Value const& value);

// "invalid type: <describe(value)>, expected <expected>"
std::string invalid_type(Value const& value, std::string_view expected);

Read<std::string> read_text(Value const& value);
Read<std::vector<std::string>> read_text_list(Value const& value);
Read<bool> read_flag(Value const& value);

// "[3]": how a complaint names an element of a list.
std::string fmt_index(std::size_t index);
// A non-negative integer up to `max`; `type_name` ("u16", "u64", ...) is what complaints expect.
Read<std::uint64_t> read_unsigned(Value const& value, std::string_view type_name, std::uint64_t max);

// The fields of one record, from an object (keys compared exactly, unknown keys skipped)
// or from an array of the field values in declaration order.
class RecordFields {
public:
    // Fails with "invalid type: ..., expected struct X" for any other value and with
    // "invalid length N, expected struct X with M elements" for a positional form of the wrong size.
    static Read<RecordFields> open(Value const& value, std::string_view record_name, std::span<std::string_view const> names);

    // Converts field `index` into `out` when it is present; a complaint names the field.
    template<class T, class Reader>
    Read<void> read(std::size_t index, T& out, Reader&& reader) const
    {
        Value const* value = m_values[index];
        if (!value)
            return {};
        auto converted = reader(*value);
        if (!converted)
            return std::unexpected(prefixed(index, converted.error()));
        out = std::move(*converted);
        return {};
    }

    // "missing field `name`" for the first absent field in declaration order.
    Read<void> require_all() const;

private:
    RecordFields(std::span<std::string_view const> names, std::vector<Value const*> values)
        : m_names(names)
        , m_values(std::move(values))
    {
    }
    std::string prefixed(std::size_t index, std::string const& complaint) const;

    std::span<std::string_view const> m_names;
    std::vector<Value const*> m_values;
};

// Reads every element of an array with `reader`; a complaint is prefixed with "[i]".
template<class T, class Reader>
Read<std::vector<T>> read_list(Value const& value, Reader&& reader)
{
    if (!value.is_array())
        return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<T> out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto element = reader(value[i]);
        if (!element) {
            auto const& complaint = element.error();
            bool nested = !complaint.empty() && (complaint[0] == '[' || complaint[0] == '.');
            return std::unexpected(fmt_index(i) + (nested ? "" : ": ") + complaint);
        }
        out.push_back(std::move(*element));
    }
    return out;
}

}
