#pragma once
// PyTorch exports Hugging Face's masked_fill of attention scores (DistilBERT and its kin) as
//   Where(Expand(mask, Shape(scores)), minimum, scores)
// with `minimum` the float32 minimum. ONNX Runtime fuses none of it: the mask is expanded to
// every score tensor and its three-way Where makes several passes over each, mostly on one
// thread: a quarter to a third of a lone run's time on such a model, and its temporaries
// about a sixth of the pass's peak memory when four runs go at once. This rewrites each such Where into the addition BERT exports use,
//   Add(scores, Mul(Cast(mask, float), minimum))
// over the mask as it was before the Expand (one small bias per mask, shared by every layer).
// Every value stays the same bit for bit: a masked score s becomes s + minimum, which rounds
// to minimum for any |s| < 2^103 (attention scores are nowhere near), and an unmasked one
// becomes s + (-0.0) = s. Nodes the rewrite leaves unused (the Expand, its Shape) go.
//   auto bytes = TRY(read(file));
//   auto rewritten = add_attention_masks(bytes); // none: nothing matched
//   session = TRY(Session::from_bytes(rewritten ? *rewritten : bytes, options));

#include <optional>
#include <string>
#include <string_view>

namespace platform::onnx {

// The model's bytes with its masked fills rewritten; none when the top-level graph holds no
// such fill or the bytes are not a model this reads (malformed, or a graph with subgraphs,
// whose outer names a removed node could serve): the runtime then reads the bytes as they are.
std::optional<std::string> add_attention_masks(std::string_view model);

}
