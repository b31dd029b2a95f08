#pragma once
// ONNX lets a tensor keep its data in another file (TensorProto.data_location EXTERNAL, with a
// location the runtime opens and reads into the weights). A model comes from a hub, so such a
// location could name any file the user can read; the exports we use are single files, so a
// model that names any is refused before the runtime sees it. The walk covers every place a
// tensor can sit: initializers (dense and sparse), Constant and other tensor attributes, and
// the graphs inside nodes, functions and training information, to protobuf's own depth.
//   if (auto fault = external_data_fault(bytes)) return std::unexpected(*fault);

#include <optional>
#include <string>
#include <string_view>

namespace platform::onnx {

// Why the model cannot be used as a single file: a tensor with external data (named), or bytes
// this cannot walk (not well-formed protobuf as protobuf_wire.hpp reads it, or nested deeper
// than protobuf reads). None when every tensor is held in the file.
std::optional<std::string> external_data_fault(std::string_view model);

}
