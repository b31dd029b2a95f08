#include "platform/onnx/masked_fill.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace platform::onnx {

namespace {

// Protocol Buffers wire format (protobuf.dev/programming-guides/encoding) and the field
// numbers of onnx.proto that the rewrite reads.
enum Wire : std::uint8_t { Varint = 0, Fixed64 = 1, Bytes = 2, Fixed32 = 5 };
constexpr std::uint32_t kModelGraph = 7;
constexpr std::uint32_t kGraphNode = 1, kGraphInitializer = 5, kGraphSparseInitializer = 15, kGraphInput = 11,
                        kGraphOutput = 12, kGraphValueInfo = 13;
constexpr std::uint32_t kNodeInput = 1, kNodeOutput = 2, kNodeName = 3, kNodeOpType = 4, kNodeAttribute = 5, kNodeDomain = 7;
constexpr std::uint32_t kAttributeName = 1, kAttributeFloat = 2, kAttributeInt = 3, kAttributeTensor = 5, kAttributeGraph = 6,
                        kAttributeGraphs = 11, kAttributeType = 20;
constexpr std::uint32_t kTensorDims = 1, kTensorDataType = 2, kTensorSegment = 3, kTensorFloatData = 4, kTensorName = 8,
                        kTensorRawData = 9, kTensorExternalData = 13, kTensorDataLocation = 14;
constexpr std::uint32_t kValueInfoName = 1;
constexpr std::uint32_t kSparseValues = 1;
constexpr std::uint64_t kFloatType = 1; // TensorProto.DataType.FLOAT
constexpr std::uint64_t kIntAttribute = 2; // AttributeProto.AttributeType.INT

// A base-128 varint at the front of `rest`, taken off it; none when it runs past the end or 64 bits.
std::optional<std::uint64_t> take_varint(std::string_view& rest)
{
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64 && !rest.empty(); shift += 7) {
        auto const byte = static_cast<std::uint8_t>(rest.front());
        rest.remove_prefix(1);
        value |= std::uint64_t(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return value;
    }
    return std::nullopt;
}

struct Field {
    std::uint32_t number = 0;
    std::uint8_t wire = 0;
    std::uint64_t varint = 0;
    std::string_view payload; // the bytes of a Bytes, Fixed32 or Fixed64 field
    std::string_view whole; // the field as it stands, tag included
};

// Reads one message's fields in order; stops for good at the end or at the first malformed byte.
class Reader {
public:
    explicit Reader(std::string_view bytes)
        : m_rest(bytes)
    {
    }

    std::optional<Field> next()
    {
        if (m_rest.empty() || m_failed)
            return std::nullopt;
        char const* start = m_rest.data();
        auto tag = varint();
        if (!tag || (*tag >> 3) == 0 || (*tag >> 3) > std::numeric_limits<std::uint32_t>::max())
            return fail();
        Field field;
        field.number = static_cast<std::uint32_t>(*tag >> 3);
        field.wire = static_cast<std::uint8_t>(*tag & 7);
        switch (field.wire) {
        case Varint: {
            auto value = varint();
            if (!value)
                return fail();
            field.varint = *value;
            break;
        }
        case Bytes: {
            auto size = varint();
            if (!size || *size > m_rest.size())
                return fail();
            field.payload = take(static_cast<std::size_t>(*size));
            break;
        }
        case Fixed32:
        case Fixed64: {
            std::size_t const size = field.wire == Fixed32 ? 4 : 8;
            if (m_rest.size() < size)
                return fail();
            field.payload = take(size);
            break;
        }
        default: // groups, long deprecated, and anything else
            return fail();
        }
        field.whole = std::string_view(start, static_cast<std::size_t>(m_rest.data() - start));
        return field;
    }

    bool failed() const { return m_failed; }

private:
    std::optional<std::uint64_t> varint() { return take_varint(m_rest); }

    std::string_view take(std::size_t size)
    {
        auto part = m_rest.substr(0, size);
        m_rest.remove_prefix(size);
        return part;
    }

    std::nullopt_t fail()
    {
        m_failed = true;
        return std::nullopt;
    }

    std::string_view m_rest;
    bool m_failed = false;
};

void put_varint(std::string& out, std::uint64_t value)
{
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

void put_bytes(std::string& out, std::uint32_t number, std::string_view bytes)
{
    put_varint(out, std::uint64_t(number) << 3 | Bytes);
    put_varint(out, bytes.size());
    out.append(bytes);
}

void put_int(std::string& out, std::uint32_t number, std::uint64_t value)
{
    put_varint(out, std::uint64_t(number) << 3 | Varint);
    put_varint(out, value);
}

constexpr std::uint32_t kFloatMinimumBits = 0xff7fffff;

bool is_float_minimum(std::string_view four_bytes)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, four_bytes.data(), 4);
    if constexpr (std::endian::native == std::endian::big)
        bits = std::byteswap(bits);
    return bits == kFloatMinimumBits;
}

// Whether a TensorProto holds one float32 element, the float minimum, stored in the message.
bool holds_float_minimum(std::string_view tensor)
{
    Reader reader(tensor);
    std::uint64_t type = 0;
    bool one_element = true;
    std::size_t values = 0;
    bool minimum = false;
    while (auto field = reader.next()) {
        switch (field->number) {
        case kTensorDims:
            if (field->wire == Varint) {
                one_element &= field->varint == 1;
            } else if (field->wire == Bytes) {
                // Packed: bare varints, no tags.
                for (std::string_view rest = field->payload; !rest.empty();) {
                    auto dim = take_varint(rest);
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
            if (field->wire == Fixed32) {
                ++values;
                minimum = is_float_minimum(field->payload);
            } else if (field->wire == Bytes && field->payload.size() % 4 == 0) {
                values += field->payload.size() / 4;
                minimum = field->payload.size() == 4 && is_float_minimum(field->payload);
            }
            break;
        case kTensorRawData:
            values += field->payload.size() / 4;
            minimum = field->payload.size() == 4 && is_float_minimum(field->payload);
            break;
        case kTensorSegment:
        case kTensorExternalData:
        case kTensorDataLocation:
            return false;
        default:
            break;
        }
    }
    return !reader.failed() && type == kFloatType && one_element && values == 1 && minimum;
}

// The payload of the last `number` field of a message (protobuf's rule for a repeated
// singular field), empty when there is none.
std::string_view field_bytes(std::string_view message, std::uint32_t number)
{
    std::string_view found;
    Reader reader(message);
    while (auto field = reader.next()) {
        if (field->number == number && field->wire == Bytes)
            found = field->payload;
    }
    return found;
}

std::string_view tensor_name(std::string_view tensor) { return field_bytes(tensor, kTensorName); }

struct Node {
    std::string_view whole;
    std::vector<std::string_view> inputs;
    std::vector<std::string_view> outputs;
    std::string_view name;
    std::string_view op_type;
    std::string_view domain;
    std::size_t attributes = 0;
    bool subgraph = false;
    bool float_minimum = false; // a Constant whose value is the float minimum
};

std::optional<Node> read_node(Field const& field)
{
    Node node;
    node.whole = field.whole;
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
        case kNodeAttribute: {
            ++node.attributes;
            Reader attribute(part->payload);
            std::string_view name;
            std::optional<bool> minimum;
            while (auto entry = attribute.next()) {
                if (entry->number == kAttributeName)
                    name = entry->payload;
                else if (entry->number == kAttributeGraph || entry->number == kAttributeGraphs)
                    node.subgraph = true;
                else if (entry->number == kAttributeTensor)
                    minimum = holds_float_minimum(entry->payload);
                else if (entry->number == kAttributeFloat && entry->wire == Fixed32)
                    minimum = is_float_minimum(entry->payload);
            }
            if (attribute.failed())
                return std::nullopt;
            if ((name == "value" || name == "value_float") && minimum)
                node.float_minimum = *minimum;
            break;
        }
        default:
            break;
        }
    }
    if (reader.failed())
        return std::nullopt;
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
    std::unordered_set<std::string_view> minimum_initializers;
    std::unordered_set<std::string_view> graph_inputs;
    std::unordered_set<std::string_view> graph_outputs;
    std::unordered_set<std::string_view> names; // every value and node name, for fresh ones
};

std::optional<Graph> read_graph(std::string_view bytes)
{
    Graph graph;
    Reader reader(bytes);
    while (auto field = reader.next()) {
        graph.fields.push_back(*field);
        if (field->wire != Bytes)
            continue;
        switch (field->number) {
        case kGraphNode: {
            auto node = read_node(*field);
            if (!node || node->subgraph)
                return std::nullopt;
            for (auto names : { &node->inputs, &node->outputs })
                graph.names.insert(names->begin(), names->end());
            graph.names.insert(node->name);
            graph.nodes.push_back(std::move(*node));
            break;
        }
        case kGraphInitializer: {
            auto const name = tensor_name(field->payload);
            graph.names.insert(name);
            if (holds_float_minimum(field->payload))
                graph.minimum_initializers.insert(name);
            break;
        }
        case kGraphSparseInitializer: // named by its values tensor
            graph.names.insert(tensor_name(field_bytes(field->payload, kSparseValues)));
            break;
        case kGraphInput:
        case kGraphOutput:
        case kGraphValueInfo: {
            Reader info(field->payload);
            while (auto part = info.next()) {
                if (part->number != kValueInfoName)
                    continue;
                graph.names.insert(part->payload);
                if (field->number == kGraphInput)
                    graph.graph_inputs.insert(part->payload);
                if (field->number == kGraphOutput)
                    graph.graph_outputs.insert(part->payload);
            }
            break;
        }
        default:
            break;
        }
    }
    if (reader.failed())
        return std::nullopt;
    return graph;
}

std::string node_bytes(std::vector<std::string_view> const& inputs, std::string_view output, std::string_view name,
    std::string_view op_type, std::string_view attribute = {})
{
    std::string out;
    for (auto input : inputs)
        put_bytes(out, kNodeInput, input);
    put_bytes(out, kNodeOutput, output);
    put_bytes(out, kNodeName, name);
    put_bytes(out, kNodeOpType, op_type);
    if (!attribute.empty())
        put_bytes(out, kNodeAttribute, attribute);
    return out;
}

struct Fill {
    std::size_t where;
    std::size_t expand;
    std::string_view mask; // the Expand's input
    std::string_view minimum;
};

std::optional<std::string> rewrite_graph(Graph const& graph)
{
    std::unordered_map<std::string_view, std::size_t> producer;
    std::unordered_map<std::string_view, std::size_t> uses;
    for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
        for (auto output : graph.nodes[i].outputs)
            producer.emplace(output, i);
        for (auto input : graph.nodes[i].inputs)
            ++uses[input];
    }
    for (auto output : graph.graph_outputs)
        ++uses[output];
    auto produced_by = [&](std::string_view name, std::string_view op, std::size_t inputs) -> Node const* {
        auto found = producer.find(name);
        if (found == producer.end() || !is_op(graph.nodes[found->second], op, inputs))
            return nullptr;
        return &graph.nodes[found->second];
    };
    auto is_minimum = [&](std::string_view name) {
        if (graph.minimum_initializers.contains(name))
            return !graph.graph_inputs.contains(name) && !producer.contains(name); // not one a caller may override
        auto found = producer.find(name);
        if (found == producer.end())
            return false;
        Node const& constant = graph.nodes[found->second];
        return constant.op_type == "Constant" && default_domain(constant) && constant.attributes == 1 && constant.float_minimum;
    };

    std::vector<Fill> fills;
    for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
        Node const& where = graph.nodes[i];
        if (!is_op(where, "Where", 3))
            continue;
        Node const* expand = produced_by(where.inputs[0], "Expand", 2);
        Node const* shape = expand ? produced_by(expand->inputs[1], "Shape", 1) : nullptr;
        if (!shape || shape->inputs[0] != where.inputs[2] || !is_minimum(where.inputs[1]))
            continue;
        fills.push_back({ i, producer.at(where.inputs[0]), expand->inputs[0], where.inputs[1] });
    }
    if (fills.empty())
        return std::nullopt;

    // Drop an Expand that only rewritten fills read, then a Shape that only dropped Expands read.
    std::vector<bool> dropped(graph.nodes.size(), false);
    std::map<std::size_t, std::size_t> expand_readers, shape_readers;
    for (auto const& fill : fills)
        ++expand_readers[fill.expand];
    for (auto [expand, readers] : expand_readers) {
        if (uses[graph.nodes[expand].outputs[0]] == readers) {
            dropped[expand] = true;
            ++shape_readers[producer.at(graph.nodes[expand].inputs[1])];
        }
    }
    for (auto [shape, readers] : shape_readers) {
        if (uses[graph.nodes[shape].outputs[0]] == readers)
            dropped[shape] = true;
    }

    std::unordered_set<std::string> fresh_names;
    auto fresh = [&](std::string_view base) {
        std::string name(base);
        for (int n = 1; graph.names.contains(name) || fresh_names.contains(name); ++n)
            name = fmt::format("{}_{}", base, n);
        return *fresh_names.insert(std::move(name)).first;
    };
    std::string cast_to_float;
    put_bytes(cast_to_float, kAttributeName, "to");
    put_int(cast_to_float, kAttributeInt, kFloatType);
    put_int(cast_to_float, kAttributeType, kIntAttribute);

    std::map<std::size_t, Fill const*> fill_at;
    for (auto const& fill : fills)
        fill_at[fill.where] = &fill;
    std::map<std::pair<std::string_view, std::string_view>, std::string> bias_of; // (mask, minimum) -> bias
    std::string nodes;
    for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
        if (dropped[i])
            continue;
        auto found = fill_at.find(i);
        if (found == fill_at.end()) {
            nodes.append(graph.nodes[i].whole);
            continue;
        }
        Fill const& fill = *found->second;
        auto [bias, added] = bias_of.try_emplace({ fill.mask, fill.minimum });
        if (added) {
            std::string const as_float = fresh(fmt::format("{}/as_float", fill.mask));
            bias->second = fresh(fmt::format("{}/bias", fill.mask));
            put_bytes(nodes, kGraphNode, node_bytes({ fill.mask }, as_float, as_float, "Cast", cast_to_float));
            put_bytes(nodes, kGraphNode, node_bytes({ as_float, fill.minimum }, bias->second, bias->second, "Mul"));
        }
        Node const& where = graph.nodes[i];
        put_bytes(nodes, kGraphNode, node_bytes({ where.inputs[2], bias->second }, where.outputs[0], where.name, "Add"));
    }

    std::string out;
    bool nodes_written = false;
    for (auto const& field : graph.fields) {
        if (field.number != kGraphNode || field.wire != Bytes) {
            out.append(field.whole);
        } else if (!nodes_written) {
            out.append(nodes);
            nodes_written = true;
        }
    }
    return out;
}

}

std::optional<std::string> add_attention_masks(std::string_view model)
{
    Reader reader(model);
    std::vector<Field> fields;
    std::size_t graphs = 0;
    while (auto field = reader.next()) {
        fields.push_back(*field);
        graphs += field->number == kModelGraph;
    }
    if (reader.failed() || graphs != 1) // a repeated graph field would merge: leave that to the runtime
        return std::nullopt;
    std::optional<std::string> graph;
    for (auto const& field : fields) {
        if (field.number == kModelGraph && field.wire == Bytes) {
            auto read = read_graph(field.payload);
            if (!read)
                return std::nullopt;
            graph = rewrite_graph(*read);
        }
    }
    if (!graph)
        return std::nullopt;
    std::string out;
    out.reserve(model.size() + graph->size() / 8);
    for (auto const& field : fields) {
        if (field.number == kModelGraph)
            put_bytes(out, kModelGraph, *graph);
        else
            out.append(field.whole);
    }
    return out;
}

}
