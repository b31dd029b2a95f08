/*
 * Reads typed values from a call's JSON arguments and words each failure around the key at fault.
 * member() treats a non-object or a null value as an absent key. option() looks inside a nested
 * "options" object when there is one, and then nowhere else. The json::read_* helpers do the type
 * checks; these functions only add the "missing required key" or "invalid `key`:" prefix.
 */
#include "platform/shell/facility_arguments.hpp"

#include <fmt/format.h>

namespace platform::shell {

namespace {

// Returns a pointer into `object`, valid only while `object` lives; it is null for an absent key,
// a null value or input that is not an object.
json::Value const* member(json::Value const& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return nullptr;
    return &*found;
}

std::string option_name(json::Value const& arguments, std::string_view key)
{
    auto const* options = member(arguments, "options");
    // Names the key as the page placed it: when an options object is present, key "mode" is
    // reported as "options.mode", otherwise as "mode".
    return options && options->is_object() ? fmt::format("options.{}", key) : std::string(key);
}

}

json::Read<std::string> text_argument(json::Value const& arguments, std::string_view key)
{
    auto const* value = member(arguments, key);
    if (!value)
        return std::unexpected(fmt::format("missing required key {}", key));
    auto text = json::read_text(*value);
    if (!text)
        return std::unexpected(fmt::format("invalid `{}`: {}", key, text.error()));
    return text;
}

json::Read<std::optional<std::string>> optional_text(json::Value const& arguments, std::string_view key)
{
    // An absent or null value gives an empty optional, but a present value of the wrong type is
    // still an error.
    if (!member(arguments, key))
        return std::optional<std::string>();
    return TRY(text_argument(arguments, key));
}

json::Read<std::uint64_t> unsigned_argument(json::Value const& arguments, std::string_view key, std::uint64_t max)
{
    auto const* value = member(arguments, key);
    if (!value)
        return std::unexpected(fmt::format("missing required key {}", key));
    // The upper limit comes from the caller, for example 0xffffffff for a resource id.
    auto number = json::read_unsigned(*value, "u32", max);
    if (!number)
        return std::unexpected(fmt::format("invalid `{}`: {}", key, number.error()));
    return number;
}

json::Value const* option(json::Value const& arguments, std::string_view key)
{
    auto const* options = member(arguments, "options");
    // When an options object exists, a key given beside it is ignored: {"options":{},
    // "recursive":true} reads "recursive" as absent.
    if (options && options->is_object())
        return member(*options, key);
    return member(arguments, key);
}

json::Read<bool> flag_option(json::Value const& arguments, std::string_view key, bool fallback)
{
    auto const* value = option(arguments, key);
    // An absent or null flag takes the caller's fallback, for example false for "recursive".
    if (!value)
        return fallback;
    auto flag = json::read_flag(*value);
    if (!flag)
        return std::unexpected(fmt::format("invalid `{}`: {}", option_name(arguments, key), flag.error()));
    return flag;
}

json::Read<std::optional<std::string>> text_option(json::Value const& arguments, std::string_view key)
{
    auto const* value = option(arguments, key);
    if (!value)
        return std::optional<std::string>();
    auto text = json::read_text(*value);
    if (!text)
        return std::unexpected(fmt::format("invalid `{}`: {}", option_name(arguments, key), text.error()));
    return std::optional<std::string>(std::move(*text));
}

json::Read<std::optional<std::uint64_t>> unsigned_option(json::Value const& arguments, std::string_view key, std::uint64_t max)
{
    auto const* value = option(arguments, key);
    if (!value)
        return std::optional<std::uint64_t>();
    auto number = json::read_unsigned(*value, "u32", max);
    if (!number)
        return std::unexpected(fmt::format("invalid `{}`: {}", option_name(arguments, key), number.error()));
    return std::optional<std::uint64_t>(*number);
}

}
