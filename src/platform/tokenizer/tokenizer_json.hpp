#pragma once
// Reads a tokenizer.json into its stages. The file is untrusted: every value is type-checked,
// and a component type we do not support fails with a complaint naming it
// ("unsupported pre_tokenizer type `ByteLevel`").

#include <string_view>

#include "platform/expected.hpp"
#include "platform/json.hpp"
#include "platform/tokenizer/stages.hpp"

namespace platform::tokenizer {

Expected<LoadedFile> read_tokenizer_json(std::string_view text);

// The "truncation" and "padding" objects of the file (null: none).
Expected<std::optional<Truncation>> read_truncation(json::Value const& value);
Expected<std::optional<Padding>> read_padding(json::Value const& value);

}
