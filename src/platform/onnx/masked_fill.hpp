#pragma once
// PyTorch exports Hugging Face's masked_fill of attention scores (DistilBERT and its kin) as
//   Where(Expand(mask, Shape(scores)), minimum, scores)
// with `minimum` the float32 minimum. ONNX Runtime fuses none of it: the mask is expanded to
// every score tensor and its three-way Where makes several passes over each, mostly on one
// thread: a quarter to a third of a lone run's time on such a model, and its temporaries
// about a sixth of the pass's peak memory when four runs go at once. This rewrites each such Where into the addition BERT exports use,
//   Add(scores, Mul(Cast(mask, float), minimum))
// over the mask as it was before the Expand (one small bias per mask, shared by every layer).
// A masked score s becomes s + minimum, which rounds to minimum for any |s| < 2^103 (attention
// scores are nowhere near; a score past that, or not finite, would differ), and an unmasked
// one becomes s + (-0.0) = s. Nodes the rewrite leaves unused (the Expand, its Shape) go.
//
// The rewrite changes a file only where it reads it as the runtime's protobuf and graph do
// (protobuf_wire.hpp): a message with a field written twice that protobuf would merge or
// overwrite, a field of an unexpected wire type, a value defined twice (two initializers of
// one name, dense or sparse, a node output made twice), a Constant whose attribute holds more
// than its one value, a mask that is not known to be bool, an opset without Where, or any
// graph inside a node leaves the model as it is. The work is linear in the model's size.
//   auto bytes = TRY(read(file));
//   auto rewritten = add_attention_masks(bytes); // none: nothing matched
//   session = TRY(Session::from_bytes(rewritten ? *rewritten : bytes, options));

#include <optional>
#include <string>
#include <string_view>

namespace platform::onnx {

// The model's bytes with its masked fills rewritten; none when the top-level graph holds no
// such fill or the bytes are not a model this reads as above: the runtime then reads the
// bytes as they are.
std::optional<std::string> add_attention_masks(std::string_view model);

}
