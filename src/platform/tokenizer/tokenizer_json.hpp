#pragma once
// Reads a tokenizer.json into its stages. The file is untrusted: every value is type-checked,
// and a component type we do not support fails with a complaint naming it
// ("unsupported pre_tokenizer type `ByteLevel`").

#include <string_view>

#include "platform/json.hpp"
#include "platform/tokenizer/stages.hpp"

namespace platform::tokenizer {

Outcome<LoadedFile> read_tokenizer_json(std::string_view text);

// The "truncation" and "padding" objects of the file (null: none).
Outcome<std::optional<Truncation>> read_truncation(json::Value const& value);
Outcome<std::optional<Padding>> read_padding(json::Value const& value);

}
