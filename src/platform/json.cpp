/*
 * parse_strict feeds nlohmann's SAX parser into StrictBuilder. StrictBuilder keeps a stack of open
 * containers and stores each value in the slot that slot_for_next picks. The first complaint is
 * recorded and then returned as the error text. The rest builds complaint texts. The read_
 * functions check one kind of value, and RecordFields matches record fields by name or position,
 * putting the field's path in front of any complaint a reader returns.
 */
#include "platform/json.hpp"

#include <fmt/format.h>

namespace platform::json {

namespace {

// Builds the tree like nlohmann's own DOM parser, but refuses repeated keys and deep nesting,
// and remembers where it is so that a complaint can say where.
class StrictBuilder {
public:
    using number_integer_t = Value::number_integer_t;
    using number_unsigned_t = Value::number_unsigned_t;
    using number_float_t = Value::number_float_t;
    using string_t = Value::string_t;
    using binary_t = Value::binary_t;

    explicit StrictBuilder(Value& root)
        : m_root(root)
    {
    }

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(number_integer_t value) { return put(value); }
    bool number_unsigned(number_unsigned_t value) { return put(value); }
    // The number's original text is dropped; only the parsed double is kept.
    bool number_float(number_float_t value, string_t const&) { return put(value); }
    bool string(string_t& value) { return put(std::move(value)); }
    bool binary(binary_t&) { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) { return open(Value::object()); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Value::array()); }
    bool end_array() { return close(); }

    // The check runs against keys already stored in the open object. For example, {"a":1,"a":2}
    // fails with "duplicate field `a`".
    bool key(string_t& key)
    {
        Frame& frame = m_stack.back();
        if (frame.container->contains(key))
            return fail(fmt::format("duplicate field `{}`{}", key, where()));
        frame.key = std::move(key);
        return true;
    }

    // An error already recorded, by a duplicate key for example, is kept in preference to the
    // parser's.
    bool parse_error(std::size_t, std::string const&, nlohmann::detail::exception const& error)
    {
        if (m_error.empty()) {
            std::string_view text = error.what();
            // Drop nlohmann's "[json.exception.parse_error.101] " tag.
            if (auto close = text.find("] "); text.starts_with("[json.exception") && close != std::string_view::npos)
                text.remove_prefix(close + 2);
            m_error = text;
        }
        return false;
    }

    std::string const& error() const { return m_error; }

private:
    // container points into the tree and stays valid, because a parent gains no new element until
    // this frame is popped. key is the last key read inside an object.
    struct Frame {
        Value* container;
        std::string key;
    };

    // Uses the root when nothing is open. Inside an array it appends a null and fills that. Inside
    // an object it creates or reuses the entry for the last key.
    Value* slot_for_next()
    {
        if (m_stack.empty())
            return &m_root;
        Frame& frame = m_stack.back();
        if (frame.container->is_array()) {
            frame.container->push_back(nullptr);
            return &frame.container->back();
        }
        return &(*frame.container)[frame.key];
    }

    bool put(Value value)
    {
        *slot_for_next() = std::move(value);
        return true;
    }

    // For example, with 256 frames open, the 257th container fails before anything is written.
    bool open(Value container)
    {
        if (m_stack.size() >= kMaxDepth)
            return fail(fmt::format("nesting deeper than {} levels", kMaxDepth));
        Value* slot = slot_for_next();
        *slot = std::move(container);
        m_stack.push_back({ slot, {} });
        return true;
    }

    // The parser only reports balanced ends, so a frame is always open here.
    bool close()
    {
        m_stack.pop_back();
        return true;
    }

    bool fail(std::string text)
    {
        m_error = std::move(text);
        return false;
    }

    // " at emails[0].to" for a value below the top level.
    std::string where() const
    {
        std::string path;
        for (std::size_t i = 0; i + 1 < m_stack.size(); ++i) {
            Frame const& frame = m_stack[i];
            if (frame.container->is_array())
                path += fmt_index(frame.container->size() - 1);
            else
                path += (path.empty() ? "" : ".") + frame.key;
        }
        return path.empty() ? std::string() : " at " + path;
    }

    Value& m_root;
    std::vector<Frame> m_stack;
    std::string m_error;
};

}

Read<Value> parse_strict(std::string_view text)
{
    if (text.starts_with("\xEF\xBB\xBF"))
        return std::unexpected("expected value at line 1, column 1: the text starts with a byte-order mark");
    Value root;
    StrictBuilder builder(root);
    bool ok = false;
    try {
        // The final `true` asks for strict parsing, so any text after the value other than white
        // space fails.
        ok = Value::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
    } catch (std::exception const& error) {
        // An exception that escapes the parse returns its what() text.
        return std::unexpected(std::string(error.what()));
    }
    if (!ok)
        return std::unexpected(builder.error().empty() ? std::string("malformed JSON") : builder.error());
    return root;
}

std::string describe(Value const& value)
{
    switch (value.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Value::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Value::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Value::value_t::number_float: return fmt::format("floating point `{}`", value.get<double>());
    // dump adds quotes and escapes and replaces invalid UTF-8 instead of throwing.
    case Value::value_t::string: return fmt::format("string {}", value.dump(-1, ' ', false, Value::error_handler_t::replace));
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    case Value::value_t::binary: return "bytes";
    case Value::value_t::discarded: return "nothing";
    }
    return "a value";
}

std::string invalid_type(Value const& value, std::string_view expected)
{
    return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

std::string fmt_index(std::size_t index)
{
    return fmt::format("[{}]", index);
}

Read<std::string> read_text(Value const& value)
{
    if (!value.is_string())
        return std::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

Read<std::vector<std::string>> read_text_list(Value const& value)
{
    return read_list<std::string>(value, read_text);
}

Read<bool> read_flag(Value const& value)
{
    if (!value.is_boolean())
        return std::unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

// A non-negative value may arrive as either integer kind. For example, -1 and 70000 with max 65535
// both give "invalid value: integer `N`, expected u16". A float such as 2.0 gives "invalid type".
Read<std::uint64_t> read_unsigned(Value const& value, std::string_view type_name, std::uint64_t max)
{
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > max)
            return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", number, type_name));
        return number;
    }
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        if (number < 0 || static_cast<std::uint64_t>(number) > max)
            return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", number, type_name));
        return static_cast<std::uint64_t>(number);
    }
    return std::unexpected(invalid_type(value, type_name));
}

// The result points into `value`, and `names` must outlive it. Each object key is compared with
// every name, and absent fields stay null so that require_all can report them. The array form must
// have exactly one element per name.
Read<RecordFields> RecordFields::open(Value const& value, std::string_view record_name, std::span<std::string_view const> names)
{
    std::vector<Value const*> values(names.size(), nullptr);
    if (value.is_object()) {
        for (auto const& [key, field] : value.items()) {
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (key == names[i]) {
                    values[i] = &field;
                    break;
                }
            }
        }
        return RecordFields(names, std::move(values));
    }
    if (value.is_array()) {
        if (value.size() != names.size())
            return std::unexpected(fmt::format("invalid length {}, expected {} with {} elements", value.size(), record_name, names.size()));
        for (std::size_t i = 0; i < names.size(); ++i)
            values[i] = &value[i];
        return RecordFields(names, std::move(values));
    }
    return std::unexpected(invalid_type(value, record_name));
}

Read<void> RecordFields::require_all() const
{
    for (std::size_t i = 0; i < m_names.size(); ++i) {
        if (!m_values[i])
            return std::unexpected(fmt::format("missing field `{}`", m_names[i]));
    }
    return {};
}

// For field "to", the complaint "invalid type: null, expected a string" becomes ".to: invalid
// type: null, expected a string". "[2]: ..." becomes ".to[2]: ...", and ".x: ..." becomes ".to.x:
// ...".
std::string RecordFields::prefixed(std::size_t index, std::string const& complaint) const
{
    bool nested = !complaint.empty() && (complaint[0] == '[' || complaint[0] == '.');
    return fmt::format(".{}{}{}", m_names[index], nested ? "" : ": ", complaint);
}

}
