#include "platform/onnx/masked_fill.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/onnx/onnx_schema.hpp"

namespace platform::onnx {

namespace {

using namespace schema;
using wire::Field;
using wire::Reader;

constexpr std::uint32_t kFloatMinimumBits = 0xff7fffff;
constexpr std::uint64_t kBoolType = 9; // TensorProto.DataType.BOOL
// Where, the newest of the operators the rewrite reads, exists from opset 9 on.
constexpr std::uint64_t kFirstOpset = 9;
constexpr std::uint32_t kModelOpsetImport = 8, kOpsetDomain = 1, kOpsetVersion = 2;
constexpr wire::Declared kOpsetSchema[] = { { kOpsetDomain, wire::Bytes, false }, { kOpsetVersion, wire::Varint, false } };

bool is_float_minimum(std::string_view four_bytes)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, four_bytes.data(), 4);
    if constexpr (std::endian::native == std::endian::big)
        bits = std::byteswap(bits);
    return bits == kFloatMinimumBits;
}

// Whether a TensorProto holds one float32 element, the float minimum, in one place of the
// message: raw_data or float_data, never both, and no field of another element type.
bool holds_float_minimum(std::string_view tensor)
{
    Reader reader(tensor);
    std::optional<std::uint64_t> type;
    bool one_element = true;
    std::size_t raw = 0, listed = 0;
    bool minimum = false;
    while (auto field = reader.next()) {
        switch (field->number) {
        case kTensorDims:
            if (field->type == wire::Varint) {
                one_element &= field->varint == 1;
            } else {
                for (std::string_view rest = field->payload; !rest.empty();) {
                    auto dim = wire::take_varint(rest);
                    if (!dim)
                        return false;
                    one_element &= *dim == 1;
                }
            }
            break;
        case kTensorDataType:
            type = field->varint;
            break;
        case kTensorFloatData:
            listed += field->type == wire::Fixed32 ? 1 : field->payload.size() / 4;
            minimum = field->payload.size() == 4 && is_float_minimum(field->payload);
            break;
        case kTensorRawData:
            ++raw;
            minimum = field->payload.size() == 4 && is_float_minimum(field->payload);
            break;
        case kTensorSegment:
        case kTensorInt32Data:
        case kTensorStringData:
        case kTensorInt64Data:
        case kTensorDoubleData:
        case kTensorUint64Data:
        case kTensorExternalData:
        case kTensorDataLocation:
            return false;
        default:
            break;
        }
    }
    bool const one_value = (raw == 1 && listed == 0) || (raw == 0 && listed == 1);
    return !reader.failed() && type == kFloatType && one_element && one_value && minimum;
}

// The payload of the `number` field of a message that fields_as_declared passed (so at most one).
std::string_view field_bytes(std::string_view message, std::uint32_t number)
{
    Reader reader(message);
    while (auto field = reader.next()) {
        if (field->number == number)
            return field->payload;
    }
    return {};
}

bool tensor_read(std::string_view tensor) { return wire::fields_as_declared(tensor, kTensorSchema); }

struct Node {
    std::string_view whole;
    std::vector<std::string_view> inputs;
    std::vector<std::string_view> outputs;
    std::string_view name;
    std::string_view op_type;
    std::string_view domain;
    std::size_t attributes = 0;
    bool float_minimum = false; // a Constant whose one attribute is the float minimum
    std::optional<std::uint64_t> cast_to; // the `to` of a Cast with that one attribute
};

// An attribute read whole; none when it holds a graph (whose outer names a removed node could
// serve) or is not read as protobuf reads it.
struct Attribute {
    std::string_view name;
    std::optional<std::uint64_t> type;
    std::size_t values = 0; // fields that hold a value, of any kind
    std::optional<Field> value; // the last of them
};

std::optional<Attribute> read_attribute(std::string_view bytes)
{
    if (!wire::fields_as_declared(bytes, kAttributeSchema))
        return std::nullopt;
    Attribute attribute;
    Reader reader(bytes);
    while (auto field = reader.next()) {
        switch (field->number) {
        case kAttributeName:
            attribute.name = field->payload;
            break;
        case kAttributeType:
            attribute.type = field->varint;
            break;
        case kAttributeGraph:
        case kAttributeGraphs:
            return std::nullopt;
        case kAttributeDocString:
            break;
        default:
            if (field->number == kAttributeTensor && !tensor_read(field->payload))
                return std::nullopt;
            ++attribute.values;
            attribute.value = *field;
            break;
        }
    }
    return attribute;
}

// The float minimum as a Constant's attribute: "value" a TENSOR in `t`, or "value_float" a
// FLOAT in `f`, its type saying so and no other value beside it.
bool is_minimum_attribute(Attribute const& attribute)
{
    if (attribute.values != 1)
        return false;
    Field const& value = *attribute.value;
    if (attribute.name == "value" && attribute.type == kAttributeTensorType && value.number == kAttributeTensor)
        return holds_float_minimum(value.payload);
    if (attribute.name == "value_float" && attribute.type == kAttributeFloatType && value.number == kAttributeFloat)
        return is_float_minimum(value.payload);
    return false;
}

std::optional<Node> read_node(Field const& field)
{
    if (!wire::fields_as_declared(field.payload, kNodeSchema))
        return std::nullopt;
    Node node;
    node.whole = field.whole;
    std::optional<Attribute> only;
    Reader reader(field.payload);
    while (auto part = reader.next()) {
        switch (part->number) {
        case kNodeInput:
            node.inputs.push_back(part->payload);
            break;
        case kNodeOutput:
            node.outputs.push_back(part->payload);
            break;
        case kNodeName:
            node.name = part->payload;
            break;
        case kNodeOpType:
            node.op_type = part->payload;
            break;
        case kNodeDomain:
            node.domain = part->payload;
            break;
        case kNodeAttribute:
            ++node.attributes;
            only = read_attribute(part->payload);
            if (!only)
                return std::nullopt;
            break;
        default:
            break;
        }
    }
    if (node.attributes == 1) {
        node.float_minimum = is_minimum_attribute(*only);
        if (only->name == "to" && only->type == kAttributeIntType && only->values == 1 && only->value->number == kAttributeInt)
            node.cast_to = only->value->varint;
    }
    return node;
}

bool default_domain(Node const& node) { return node.domain.empty() || node.domain == "ai.onnx"; }

bool is_op(Node const& node, std::string_view op, std::size_t inputs)
{
    return node.op_type == op && default_domain(node) && node.inputs.size() == inputs && node.outputs.size() == 1
        && node.attributes == 0;
}

struct Graph {
    std::vector<Field> fields;
    std::vector<Node> nodes;
    std::unordered_map<std::string_view, std::size_t> producer; // value -> the node that makes it
    std::unordered_set<std::string_view> minimum_initializers;
    std::unordered_set<std::string_view> graph_inputs;
    std::unordered_set<std::string_view> graph_outputs;
    std::unordered_set<std::string_view> names; // every value and node name, for fresh ones
};

// Reads the graph's fields as protobuf does, or gives none. Each value has one definition: an
// initializer name twice (dense or sparse), a node output made twice or also a graph input or
// initializer, is a graph the runtime reads by rules of its own, so it is left to the runtime.
std::optional<Graph> read_graph(std::string_view bytes)
{
    if (!wire::fields_as_declared(bytes, kGraphSchema))
        return std::nullopt;
    Graph graph;
    std::unordered_set<std::string_view> initializers;
    Reader reader(bytes);
    while (auto field = reader.next()) {
        graph.fields.push_back(*field);
        switch (field->number) {
        case kGraphNode: {
            auto node = read_node(*field);
            if (!node)
                return std::nullopt;
            graph.nodes.push_back(std::move(*node));
            break;
        }
        case kGraphInitializer: {
            if (!tensor_read(field->payload))
                return std::nullopt;
            auto const name = field_bytes(field->payload, kTensorName);
            if (!initializers.insert(name).second)
                return std::nullopt;
            if (holds_float_minimum(field->payload))
                graph.minimum_initializers.insert(name);
            break;
        }
        case kGraphSparseInitializer: { // named by its values tensor
            if (!wire::fields_as_declared(field->payload, kSparseTensorSchema))
                return std::nullopt;
            auto const values = field_bytes(field->payload, kSparseValues);
            if (!tensor_read(values) || !tensor_read(field_bytes(field->payload, kSparseIndices)))
                return std::nullopt;
            if (!initializers.insert(field_bytes(values, kTensorName)).second)
                return std::nullopt;
            break;
        }
        case kGraphInput:
        case kGraphOutput:
        case kGraphValueInfo: {
            if (!wire::fields_as_declared(field->payload, kValueInfoSchema))
                return std::nullopt;
            auto const name = field_bytes(field->payload, kValueInfoName);
            graph.names.insert(name);
            if (field->number == kGraphInput)
                graph.graph_inputs.insert(name);
            if (field->number == kGraphOutput)
                graph.graph_outputs.insert(name);
            break;
        }
        default:
            break;
        }
    }
    graph.names.insert(initializers.begin(), initializers.end());
    for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
        Node const& node = graph.nodes[i];
        graph.names.insert(node.inputs.begin(), node.inputs.end());
        graph.names.insert(node.name);
        for (auto output : node.outputs) {
            graph.names.insert(output);
            if (output.empty()) // an optional output left out
                continue;
            if (!graph.producer.emplace(output, i).second || initializers.contains(output) || graph.graph_inputs.contains(output))
                return std::nullopt;
        }
    }
    return graph;
}

// Fresh value and node names: `base`, else `base_1`, `base_2`, ... Each base keeps its own
// next number, so the names a graph already holds are each stepped over once at most.
class FreshNames {
public:
    explicit FreshNames(std::unordered_set<std::string_view> const& taken)
        : m_taken(taken)
    {
    }

    std::string make(std::string const& base)
    {
        std::uint64_t& next = m_next[base];
        std::string name = next == 0 ? base : fmt::format("{}_{}", base, next);
        while (m_taken.contains(name) || m_made.contains(name))
            name = fmt::format("{}_{}", base, ++next);
        ++next;
        m_made.insert(name);
        return name;
    }

private:
    std::unordered_set<std::string_view> const& m_taken;
    std::unordered_set<std::string> m_made;
    std::unordered_map<std::string, std::uint64_t> m_next;
};

struct Fill {
    std::size_t where;
    std::size_t expand;
    std::string_view mask; // the Expand's input
    std::string_view minimum;
};

class Rewrite {
public:
    explicit Rewrite(Graph const& graph)
        : m_graph(graph)
    {
    }

    std::optional<std::string> run()
    {
        find_fills();
        if (m_fills.empty())
            return std::nullopt;
        drop_unused_nodes();
        return write_graph(write_nodes());
    }

private:
    Node const* produced_by(std::string_view name, std::string_view op, std::size_t inputs) const
    {
        auto found = m_graph.producer.find(name);
        if (found == m_graph.producer.end() || !is_op(m_graph.nodes[found->second], op, inputs))
            return nullptr;
        return &m_graph.nodes[found->second];
    }

    // The float minimum, from an initializer no caller can override or from a Constant.
    bool is_minimum(std::string_view name) const
    {
        if (m_graph.minimum_initializers.contains(name))
            return !m_graph.graph_inputs.contains(name);
        auto found = m_graph.producer.find(name);
        if (found == m_graph.producer.end())
            return false;
        Node const& constant = m_graph.nodes[found->second];
        return constant.op_type == "Constant" && default_domain(constant) && constant.inputs.empty() && constant.float_minimum;
    }

    // Where takes only a bool condition, Cast any type: the mask must be bool for the rewrite
    // to run exactly the models the runtime runs. Known when the mask comes, through operators
    // that keep the element type, from a comparison, a logical operator or a Cast to bool.
    // Each value is looked at once, however many fills share its chain.
    bool is_bool(std::string_view name)
    {
        static constexpr std::string_view kBoolOps[] = { "Equal", "Less", "Greater", "LessOrEqual", "GreaterOrEqual", "Not",
            "And", "Or", "Xor", "IsNaN", "IsInf" };
        static constexpr std::string_view kSameType[] = { "Reshape", "Unsqueeze", "Squeeze", "Flatten", "Identity", "Expand",
            "Transpose" };
        std::vector<std::string_view> chain;
        bool answer = false;
        while (true) {
            if (auto known = m_bool.find(name); known != m_bool.end()) {
                answer = known->second;
                break;
            }
            chain.push_back(name);
            m_bool.emplace(name, false); // a cycle ends here, unproven
            auto found = m_graph.producer.find(name);
            if (found == m_graph.producer.end())
                break;
            Node const& node = m_graph.nodes[found->second];
            if (!default_domain(node) || node.outputs.size() != 1 || node.inputs.empty())
                break;
            if (std::ranges::find(kBoolOps, node.op_type) != std::end(kBoolOps) || node.op_type == "Cast") {
                answer = node.op_type != "Cast" || node.cast_to == kBoolType;
                break;
            }
            if (std::ranges::find(kSameType, node.op_type) == std::end(kSameType))
                break;
            name = node.inputs[0];
        }
        for (auto link : chain)
            m_bool[link] = answer;
        return answer;
    }

    void find_fills()
    {
        for (std::size_t i = 0; i < m_graph.nodes.size(); ++i) {
            Node const& where = m_graph.nodes[i];
            if (!is_op(where, "Where", 3) || where.outputs[0].empty())
                continue;
            Node const* expand = produced_by(where.inputs[0], "Expand", 2);
            Node const* shape = expand ? produced_by(expand->inputs[1], "Shape", 1) : nullptr;
            if (!shape || shape->inputs[0] != where.inputs[2] || !is_minimum(where.inputs[1]) || !is_bool(expand->inputs[0]))
                continue;
            m_fills.push_back({ i, m_graph.producer.at(where.inputs[0]), expand->inputs[0], where.inputs[1] });
        }
    }

    // Drops an Expand that only rewritten fills read, then a Shape that only dropped Expands read.
    void drop_unused_nodes()
    {
        std::unordered_map<std::string_view, std::size_t> uses;
        for (auto const& node : m_graph.nodes) {
            for (auto input : node.inputs)
                ++uses[input];
        }
        for (auto output : m_graph.graph_outputs)
            ++uses[output];
        m_dropped.assign(m_graph.nodes.size(), false);
        std::map<std::size_t, std::size_t> expand_readers, shape_readers;
        for (auto const& fill : m_fills)
            ++expand_readers[fill.expand];
        for (auto [expand, readers] : expand_readers) {
            if (uses[m_graph.nodes[expand].outputs[0]] == readers) {
                m_dropped[expand] = true;
                ++shape_readers[m_graph.producer.at(m_graph.nodes[expand].inputs[1])];
            }
        }
        for (auto [shape, readers] : shape_readers) {
            if (uses[m_graph.nodes[shape].outputs[0]] == readers)
                m_dropped[shape] = true;
        }
    }

    static std::string node_bytes(std::vector<std::string_view> const& inputs, std::string_view output, std::string_view name,
        std::string_view op_type, std::string_view attribute = {})
    {
        std::string out;
        for (auto input : inputs)
            wire::put_bytes(out, kNodeInput, input);
        wire::put_bytes(out, kNodeOutput, output);
        wire::put_bytes(out, kNodeName, name);
        wire::put_bytes(out, kNodeOpType, op_type);
        if (!attribute.empty())
            wire::put_bytes(out, kNodeAttribute, attribute);
        return out;
    }

    // The node list in its order: each fill an Add of the scores and its mask's bias, the bias
    // (a Cast and a Mul) made once per mask and minimum, before its first reader.
    std::string write_nodes()
    {
        std::string cast_to_float;
        wire::put_bytes(cast_to_float, kAttributeName, "to");
        wire::put_int(cast_to_float, kAttributeInt, kFloatType);
        wire::put_int(cast_to_float, kAttributeType, kAttributeIntType);

        std::unordered_map<std::size_t, Fill const*> fill_at;
        for (auto const& fill : m_fills)
            fill_at.emplace(fill.where, &fill);
        FreshNames fresh(m_graph.names);
        std::map<std::pair<std::string_view, std::string_view>, std::string> bias_of; // (mask, minimum) -> bias
        std::string nodes;
        for (std::size_t i = 0; i < m_graph.nodes.size(); ++i) {
            if (m_dropped[i])
                continue;
            auto found = fill_at.find(i);
            if (found == fill_at.end()) {
                nodes.append(m_graph.nodes[i].whole);
                continue;
            }
            Fill const& fill = *found->second;
            auto [bias, added] = bias_of.try_emplace({ fill.mask, fill.minimum });
            if (added) {
                std::string const as_float = fresh.make(fmt::format("{}/as_float", fill.mask));
                bias->second = fresh.make(fmt::format("{}/bias", fill.mask));
                wire::put_bytes(nodes, kGraphNode, node_bytes({ fill.mask }, as_float, as_float, "Cast", cast_to_float));
                wire::put_bytes(nodes, kGraphNode, node_bytes({ as_float, fill.minimum }, bias->second, bias->second, "Mul"));
            }
            Node const& where = m_graph.nodes[i];
            wire::put_bytes(nodes, kGraphNode, node_bytes({ where.inputs[2], bias->second }, where.outputs[0], where.name, "Add"));
        }
        return nodes;
    }

    // The graph's fields in their order, the node list where the first node was.
    std::string write_graph(std::string const& nodes) const
    {
        std::string out;
        bool nodes_written = false;
        for (auto const& field : m_graph.fields) {
            if (field.number != kGraphNode) {
                out.append(field.whole);
            } else if (!nodes_written) {
                out.append(nodes);
                nodes_written = true;
            }
        }
        return out;
    }

    Graph const& m_graph;
    std::vector<Fill> m_fills;
    std::vector<bool> m_dropped;
    std::unordered_map<std::string_view, bool> m_bool;
};

// The model's default-domain opset, when the model names it once and with its version alone.
std::optional<std::uint64_t> default_opset(std::vector<Field> const& fields)
{
    std::optional<std::uint64_t> found;
    for (auto const& field : fields) {
        if (field.number != kModelOpsetImport)
            continue;
        if (field.type != wire::Bytes || !wire::fields_as_declared(field.payload, kOpsetSchema))
            return std::nullopt;
        auto const domain = field_bytes(field.payload, kOpsetDomain);
        if (!domain.empty() && domain != "ai.onnx")
            continue;
        std::optional<std::uint64_t> version;
        Reader reader(field.payload);
        while (auto part = reader.next()) {
            if (part->number == kOpsetVersion)
                version = part->varint;
        }
        if (found || !version)
            return std::nullopt;
        found = version;
    }
    return found;
}

}

std::optional<std::string> add_attention_masks(std::string_view model)
{
    // One graph field (a second would merge into the first), no model-local functions (one
    // could stand for an operator the rewrite reads), an opset that has every operator it reads.
    if (!wire::fields_as_declared(model, kModelSchema))
        return std::nullopt;
    std::vector<Field> fields;
    std::optional<std::string_view> graph_bytes;
    Reader reader(model);
    while (auto field = reader.next()) {
        if (field->number == kModelFunctions)
            return std::nullopt;
        if (field->number == kModelGraph)
            graph_bytes = field->payload;
        fields.push_back(*field);
    }
    auto opset = default_opset(fields);
    if (!graph_bytes || !opset || *opset < kFirstOpset)
        return std::nullopt;
    auto graph = read_graph(*graph_bytes);
    if (!graph)
        return std::nullopt;
    auto rewritten = Rewrite(*graph).run();
    if (!rewritten)
        return std::nullopt;
    std::string out;
    out.reserve(model.size() + rewritten->size() / 8);
    for (auto const& field : fields) {
        if (field.number == kModelGraph)
            wire::put_bytes(out, kModelGraph, *rewritten);
        else
            out.append(field.whole);
    }
    return out;
}

}
