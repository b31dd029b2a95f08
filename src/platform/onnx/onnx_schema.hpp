/*
 * Names the onnx.proto field numbers as constants and builds, from them, one `Declared` table per
 * message that `fields_as_declared` checks a message against: each entry pairs a field number with
 * its wire type and whether it repeats. Fields a table leaves out pass unchecked, so a table lists
 * only the fields a reader relies on, plus the ones whose duplication would change how the runtime
 * reads the message. Every number in these tables is below 64, which `fields_as_declared` needs to
 * track singular fields in its one 64-bit mask; a field numbered 64 or higher would never be
 * caught written twice.
 */
#pragma once
// The field numbers of onnx.proto (github.com/onnx/onnx, onnx/onnx.proto) that our readers of
// model files use, and the messages' schemas as protobuf_wire.hpp checks them.

#include <cstdint>

#include "platform/onnx/protobuf_wire.hpp"

namespace platform::onnx::schema {

using wire::Bytes;
using wire::Declared;
using wire::Fixed32;
using wire::Fixed64;
using wire::Varint;

// ModelProto
constexpr std::uint32_t kModelGraph = 7, kModelTrainingInfo = 20, kModelFunctions = 25;
// TrainingInfoProto
constexpr std::uint32_t kTrainingInitialization = 1, kTrainingAlgorithm = 2;
// FunctionProto
constexpr std::uint32_t kFunctionNode = 7, kFunctionAttribute = 11;
// GraphProto
constexpr std::uint32_t kGraphNode = 1, kGraphName = 2, kGraphInitializer = 5, kGraphDocString = 10, kGraphInput = 11,
                        kGraphOutput = 12, kGraphValueInfo = 13, kGraphSparseInitializer = 15;
// NodeProto
constexpr std::uint32_t kNodeInput = 1, kNodeOutput = 2, kNodeName = 3, kNodeOpType = 4, kNodeAttribute = 5,
                        kNodeDocString = 6, kNodeDomain = 7, kNodeOverload = 8;
// AttributeProto
constexpr std::uint32_t kAttributeName = 1, kAttributeFloat = 2, kAttributeInt = 3, kAttributeString = 4,
                        kAttributeTensor = 5, kAttributeGraph = 6, kAttributeFloats = 7, kAttributeInts = 8,
                        kAttributeStrings = 9, kAttributeTensors = 10, kAttributeGraphs = 11, kAttributeDocString = 13,
                        kAttributeTypeProto = 14, kAttributeTypeProtos = 15, kAttributeType = 20, kAttributeRefName = 21,
                        kAttributeSparseTensor = 22, kAttributeSparseTensors = 23;
// TensorProto
constexpr std::uint32_t kTensorDims = 1, kTensorDataType = 2, kTensorSegment = 3, kTensorFloatData = 4,
                        kTensorInt32Data = 5, kTensorStringData = 6, kTensorInt64Data = 7, kTensorName = 8,
                        kTensorRawData = 9, kTensorDoubleData = 10, kTensorUint64Data = 11, kTensorDocString = 12,
                        kTensorExternalData = 13, kTensorDataLocation = 14;
// SparseTensorProto
constexpr std::uint32_t kSparseValues = 1, kSparseIndices = 2, kSparseDims = 3;
// ValueInfoProto
constexpr std::uint32_t kValueInfoName = 1;

// The value of a TensorProto's data type field (`kTensorDataType`, a varint) for 32-bit float;
// `abi::Float` has the same value.
constexpr std::uint64_t kFloatType = 1; // TensorProto.DataType.FLOAT
// The values of an attribute's type field (`kAttributeType`) for a float, an int and a tensor
// attribute.
constexpr std::uint64_t kAttributeFloatType = 1, kAttributeIntType = 2, kAttributeTensorType = 4; // AttributeProto.AttributeType

// Only the graph is declared, so a model passes when it holds at most one graph and that graph is
// written as Bytes; its other fields are not checked.
constexpr Declared kModelSchema[] = { { kModelGraph, Bytes, false } };

// The lists (nodes, initializers, inputs, outputs, value infos, sparse initializers) repeat; a
// graph with two names or two doc strings is refused.
constexpr Declared kGraphSchema[] = {
    { kGraphNode, Bytes, true },
    { kGraphName, Bytes, false },
    { kGraphInitializer, Bytes, true },
    { kGraphDocString, Bytes, false },
    { kGraphInput, Bytes, true },
    { kGraphOutput, Bytes, true },
    { kGraphValueInfo, Bytes, true },
    { kGraphSparseInitializer, Bytes, true },
};

// A node's inputs, outputs and attributes repeat, while an op type, domain, name or overload
// written twice makes the node fail the check.
constexpr Declared kNodeSchema[] = {
    { kNodeInput, Bytes, true },
    { kNodeOutput, Bytes, true },
    { kNodeName, Bytes, false },
    { kNodeOpType, Bytes, false },
    { kNodeAttribute, Bytes, true },
    { kNodeDocString, Bytes, false },
    { kNodeDomain, Bytes, false },
    { kNodeOverload, Bytes, false },
};

// Floats and ints are repeated scalars, so each may also come packed as one Bytes field, whose
// payload must then be whole 4-byte values or a run of well-formed varints.
constexpr Declared kAttributeSchema[] = {
    { kAttributeName, Bytes, false },
    { kAttributeFloat, Fixed32, false },
    { kAttributeInt, Varint, false },
    { kAttributeString, Bytes, false },
    { kAttributeTensor, Bytes, false },
    { kAttributeGraph, Bytes, false },
    { kAttributeFloats, Fixed32, true },
    { kAttributeInts, Varint, true },
    { kAttributeStrings, Bytes, true },
    { kAttributeTensors, Bytes, true },
    { kAttributeGraphs, Bytes, true },
    { kAttributeDocString, Bytes, false },
    { kAttributeTypeProto, Bytes, false },
    { kAttributeTypeProtos, Bytes, true },
    { kAttributeType, Varint, false },
    { kAttributeRefName, Bytes, false },
    { kAttributeSparseTensor, Bytes, false },
    { kAttributeSparseTensors, Bytes, true },
};

// Dims, the typed data lists and the external data entries repeat; the data type, name, raw data
// and data location may each appear only once.
constexpr Declared kTensorSchema[] = {
    { kTensorDims, Varint, true },
    { kTensorDataType, Varint, false },
    { kTensorSegment, Bytes, false },
    { kTensorFloatData, Fixed32, true },
    { kTensorInt32Data, Varint, true },
    { kTensorStringData, Bytes, true },
    { kTensorInt64Data, Varint, true },
    { kTensorName, Bytes, false },
    { kTensorRawData, Bytes, false },
    { kTensorDoubleData, Fixed64, true },
    { kTensorUint64Data, Varint, true },
    { kTensorDocString, Bytes, false },
    { kTensorExternalData, Bytes, true },
    { kTensorDataLocation, Varint, false },
};

// The values and the indices are each one tensor message, so each may appear only once.
constexpr Declared kSparseTensorSchema[] = {
    { kSparseValues, Bytes, false },
    { kSparseIndices, Bytes, false },
    { kSparseDims, Varint, true },
};

// Only the name is checked.
constexpr Declared kValueInfoSchema[] = { { kValueInfoName, Bytes, false } };

}
