#pragma once
// Reading the arguments of a facility call. The page sends one JSON object; the settings of a
// call may sit in a nested "options" object (as the page's libraries send them) or beside the
// other arguments. Complaints name the key: "missing required key path",
// "invalid `options.recursive`: invalid type: integer `1`, expected a boolean".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.hpp"

namespace platform::shell {

// A required text.
json::Read<std::string> text_argument(json::Value const& arguments, std::string_view key);
// An optional text; null counts as absent.
json::Read<std::optional<std::string>> optional_text(json::Value const& arguments, std::string_view key);
// A required unsigned number up to `max`.
json::Read<std::uint64_t> unsigned_argument(json::Value const& arguments, std::string_view key, std::uint64_t max);

// The value of option `key`, from arguments.options when that is an object, else from the
// arguments themselves; none when absent or null.
json::Value const* option(json::Value const& arguments, std::string_view key);
json::Read<bool> flag_option(json::Value const& arguments, std::string_view key, bool fallback);
json::Read<std::optional<std::string>> text_option(json::Value const& arguments, std::string_view key);
json::Read<std::optional<std::uint64_t>> unsigned_option(json::Value const& arguments, std::string_view key, std::uint64_t max);

}
