#pragma once
// The process's one ONNX Runtime environment, created on first use and kept until exit (it
// must outlive every session). The runtime's own log records go to our logging facade,
// never to standard error. Thread-safe.

#include <string>

#include "platform/expected.hpp"

namespace platform::onnx {

// Creates the environment if needed. Fails when the runtime does not serve API version 23
// (a release older than 1.23) or cannot create the environment; the failure is remembered.
Expected<void> ensure_environment();

// The runtime's version text, e.g. "1.23.2".
std::string runtime_version();

}
