/*
 * Walks a serialized ONNX model's protobuf bytes to refuse any tensor that keeps its data in
 * another file. fault_in reads one message's fields with wire::Reader and checks tensor fields for
 * external-data markers. It descends, through child_of, only into the fields that can lead to a
 * tensor, counting depth as it goes. external_data_fault starts the walk at the model, and the
 * first fault met in field order ends it.
 */
#include "platform/onnx/external_data.hpp"

#include <fmt/format.h>

#include "platform/onnx/onnx_schema.hpp"

namespace platform::onnx {

namespace {

using namespace schema;

// Protobuf's default limit on nested messages; a deeper file fails in the runtime's reading.
constexpr int kMaxDepth = 100;

// Only the message kinds on some path from the model to a tensor; fields that lead anywhere else
// are skipped without being read.
enum class Message { Model, TrainingInfo, Function, Graph, Node, Attribute, SparseTensor, Tensor };

// The message a field of `parent` holds, for the fields that lead to a tensor.
std::optional<Message> child_of(Message parent, std::uint32_t number)
{
    switch (parent) {
    case Message::Model:
        if (number == kModelGraph)
            return Message::Graph;
        if (number == kModelTrainingInfo)
            return Message::TrainingInfo;
        if (number == kModelFunctions)
            return Message::Function;
        break;
    case Message::TrainingInfo:
        if (number == kTrainingInitialization || number == kTrainingAlgorithm)
            return Message::Graph;
        break;
    case Message::Function:
        if (number == kFunctionNode)
            return Message::Node;
        if (number == kFunctionAttribute)
            return Message::Attribute;
        break;
    case Message::Graph:
        if (number == kGraphNode)
            return Message::Node;
        if (number == kGraphInitializer)
            return Message::Tensor;
        if (number == kGraphSparseInitializer)
            return Message::SparseTensor;
        break;
    case Message::Node:
        if (number == kNodeAttribute)
            return Message::Attribute;
        break;
    case Message::Attribute:
        if (number == kAttributeTensor || number == kAttributeTensors)
            return Message::Tensor;
        if (number == kAttributeGraph || number == kAttributeGraphs)
            return Message::Graph;
        if (number == kAttributeSparseTensor || number == kAttributeSparseTensors)
            return Message::SparseTensor;
        break;
    case Message::SparseTensor:
        if (number == kSparseValues || number == kSparseIndices)
            return Message::Tensor;
        break;
    case Message::Tensor:
        break;
    }
    // Any other field, and every field of a Tensor, is not descended into.
    return std::nullopt;
}

std::string tensor_name(std::string_view tensor)
{
    std::string_view name;
    wire::Reader reader(tensor);
    // With the name repeated, the last one wins, as protobuf keeps the last of a singular field; a
    // tensor without one gives an empty name.
    while (auto field = reader.next()) {
        if (field->number == kTensorName && field->type == wire::Bytes)
            name = field->payload;
    }
    return std::string(name);
}

std::optional<std::string> fault_in(std::string_view bytes, Message message, int depth)
{
    // The model is depth 0, so messages at depths 0 through 100 are read and level 101 fails.
    if (depth > kMaxDepth)
        return fmt::format("the model nests messages deeper than {}", kMaxDepth);
    wire::Reader reader(bytes);
    while (auto field = reader.next()) {
        // Any trace of external data counts, whatever its value or wire type: the runtime
        // follows data_location, and a file that holds either is no single-file export.
        if (message == Message::Tensor && (field->number == kTensorDataLocation || field->number == kTensorExternalData)) {
            // Only a data_location read as a varint of 0 passes; another value, another wire type,
            // or any external_data entry is refused.
            if (field->number == kTensorExternalData || field->type != wire::Varint || field->varint != 0)
                return fmt::format("tensor `{}` keeps its data in another file (external data)", tensor_name(bytes));
        }
        if (field->type != wire::Bytes)
            continue; // protobuf keeps a message field of another wire type as an unknown field
        if (auto child = child_of(message, field->number)) {
            if (auto fault = fault_in(field->payload, *child, depth + 1))
                return fault;
        }
    }
    // A malformed field ends the loop just as the end of the bytes does, so failure is checked
    // only after it; a child's fault has already returned by then.
    if (reader.failed())
        return std::string("the model file is not well-formed protobuf");
    return std::nullopt;
}

}

std::optional<std::string> external_data_fault(std::string_view model)
{
    return fault_in(model, Message::Model, 0);
}

}
