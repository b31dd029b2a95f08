#pragma once
// What the .cpp files of platform/onnx share about the environment.

#include <optional>
#include <string>

#include "platform/expected.hpp"
#include "platform/onnx/environment.hpp"
#include "platform/onnx/ort_abi.hpp"

namespace platform::onnx::detail {

// The function table of `base` for API version 23, or why there is none.
Expected<abi::Api const*> api_from(abi::ApiBase const* base);

// Valid once ensure_environment() has succeeded.
abi::Api const& api();
abi::Env* env();
abi::MemoryInfo const* cpu_memory();

// The message of a failed call (and frees the status); none for success.
std::optional<std::string> take(abi::Status* status);

}
