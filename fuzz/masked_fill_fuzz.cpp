// libFuzzer target over the rewrite of masked fills and the check for external data: a model
// file is downloaded, so any bytes must give none or a rewritten model, never a read outside
// the buffer; a rewritten model holds no fill left to rewrite, and the rewrite neither adds
// nor hides external data. The seed (corpus/masked_fill/fill.onnx) is the smallest graph
// with one fill: Where(Expand(Equal(mask, 0), Shape(scores)), minimum, scores), then Softmax.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/onnx/external_data.hpp"
#include "platform/onnx/masked_fill.hpp"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const model(reinterpret_cast<char const*>(data), size);
    bool const single_file = !platform::onnx::external_data_fault(model);
    if (auto rewritten = platform::onnx::add_attention_masks(model)) {
        if (platform::onnx::add_attention_masks(*rewritten))
            std::abort();
        if (single_file != !platform::onnx::external_data_fault(*rewritten))
            std::abort();
    }
    return 0;
}
