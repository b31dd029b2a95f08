// The rewrite of masked fills on small distilbert-shaped classifiers of tools/gen_models.py:
// the rewritten graph must give the exported graph's logits bit for bit, padding included;
// files the runtime's protobuf reads otherwise than the rewrite would go to it as they are.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/onnx/external_data.hpp"
#include "platform/onnx/masked_fill.hpp"
#include "platform/onnx/protobuf_wire.hpp"
#include "platform/onnx/session.hpp"

namespace {

using namespace platform::onnx;
namespace wire = platform::onnx::wire;

std::string fixture_bytes(std::string const& name)
{
    std::ifstream in(std::filesystem::path(VESTRIEL_SOURCE_DIR) / "tests" / "fixtures" / "onnx" / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A node's op_type as protobuf writes it (field 4, then the length).
bool has_op(std::string const& model, std::string const& op)
{
    return model.find(std::string("\x22") + char(op.size()) + op) != std::string::npos;
}

// Three rows of other lengths padded to the longest, so the mask hides scores in two of them.
std::vector<NamedInput> padded_batch()
{
    std::mt19937 random(3);
    std::vector<std::int64_t> const lengths { 37, 12, 50 };
    std::int64_t const seq = 50;
    std::vector<std::int64_t> ids, mask;
    for (auto length : lengths) {
        for (std::int64_t i = 0; i < seq; ++i) {
            ids.push_back(i < length ? 1 + std::int64_t(random() % 199) : 0);
            mask.push_back(i < length);
        }
    }
    std::vector<std::int64_t> const shape { std::int64_t(lengths.size()), seq };
    std::vector<NamedInput> inputs;
    inputs.push_back({ "input_ids", *Tensor::int64(ids, shape) });
    inputs.push_back({ "attention_mask", *Tensor::int64(mask, shape) });
    return inputs;
}

// What the runtime makes of a model: its logits over the padded batch, or that it failed.
struct Outcome {
    bool loaded = false;
    std::vector<float> logits;
};

Outcome outcome(std::string const& model, bool rewrite)
{
    auto options = SessionOptions::create(2);
    EXPECT_TRUE(options.has_value());
    if (!rewrite)
        options->keep_masked_fills();
    auto session = Session::from_bytes(model, *options);
    if (!session)
        return {};
    auto output = session->run(padded_batch());
    if (!output)
        return { true, {} };
    auto scores = output->to_float32();
    return { true, scores ? scores->data : std::vector<float> {} };
}

std::vector<float> logits(std::string const& model, bool rewrite)
{
    auto options = SessionOptions::create(2);
    EXPECT_TRUE(options.has_value());
    if (!rewrite)
        options->keep_masked_fills();
    auto session = Session::from_bytes(model, *options);
    EXPECT_TRUE(session.has_value()) << session.error();
    if (!session)
        return {};
    auto output = session->run(padded_batch());
    EXPECT_TRUE(output.has_value()) << output.error();
    return output ? output->to_float32()->data : std::vector<float> {};
}

TEST(MaskedFill, RewrittenGraphGivesTheExportsLogitsBitForBit)
{
    for (std::string name : { "masked_fill_constant.onnx", "masked_fill_initializer.onnx" }) {
        SCOPED_TRACE(name);
        std::string const model = fixture_bytes(name);
        auto rewritten = add_attention_masks(model);
        ASSERT_TRUE(rewritten.has_value());
        EXPECT_TRUE(has_op(model, "Where") && has_op(model, "Expand"));
        EXPECT_FALSE(has_op(*rewritten, "Where") || has_op(*rewritten, "Expand"));
        // The two layers share one mask, so one bias: a Cast and a Mul.
        EXPECT_NE(rewritten->find("\x22\x04" "Cast"), std::string::npos);
        EXPECT_EQ(rewritten->find("\x22\x04" "Cast"), rewritten->rfind("\x22\x04" "Cast"));

        auto const exported = logits(model, false);
        auto const ours = logits(model, true);
        ASSERT_EQ(exported.size(), 3u * 50 * 9);
        ASSERT_EQ(ours.size(), exported.size());
        EXPECT_EQ(std::memcmp(ours.data(), exported.data(), ours.size() * sizeof(float)), 0);
    }
}

std::vector<wire::Field> fields_of(std::string_view message)
{
    std::vector<wire::Field> fields;
    wire::Reader reader(message);
    while (auto field = reader.next())
        fields.push_back(*field);
    EXPECT_FALSE(reader.failed());
    return fields;
}

using Edit = std::function<std::string(std::string_view)>;

// The message with each `number` field's payload passed through `edit` (the first only, when `first`).
std::string edit_fields(std::string_view message, std::uint32_t number, Edit const& edit, bool first = false)
{
    std::string out;
    bool done = false;
    for (auto const& field : fields_of(message)) {
        if (field.number == number && !(first && done)) {
            wire::put_bytes(out, number, edit(field.payload));
            done = true;
        } else {
            out.append(field.whole);
        }
    }
    return out;
}

// The model with its graph field written by `write` (tag included) from the graph's bytes.
std::string write_graph_field(std::string const& model, Edit const& write)
{
    std::string out;
    for (auto const& field : fields_of(model))
        out.append(field.number == 7 ? write(field.payload) : std::string(field.whole));
    return out;
}

std::string edit_graph(std::string const& model, Edit const& edit) { return edit_fields(model, 7, edit); }

// The graph with the first node of `op_type` passed through `edit`.
std::string edit_node(std::string_view graph, std::string_view op_type, Edit const& edit)
{
    std::string out;
    bool done = false;
    for (auto const& field : fields_of(graph)) {
        bool const is_it = field.number == 1 && !done && field.payload.find(fmt::format("\x22{:c}{}", char(op_type.size()), op_type)) != std::string::npos;
        if (is_it) {
            wire::put_bytes(out, 1, edit(field.payload));
            done = true;
        } else {
            out.append(field.whole);
        }
    }
    EXPECT_TRUE(done) << op_type;
    return out;
}

std::string float_bytes(float value)
{
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

std::string const kMinimumBytes = "\xff\xff\x7f\xff";

// A float32 scalar tensor (named, when given) with its value in raw_data.
std::string float_tensor(std::string_view name, std::string_view raw)
{
    std::string tensor;
    wire::put_int(tensor, 2, 1);
    if (!name.empty())
        wire::put_bytes(tensor, 8, name);
    wire::put_bytes(tensor, 9, raw);
    return tensor;
}

// A Constant node's one attribute replaced by `attribute`.
std::string with_constant_attribute(std::string const& model, std::string const& attribute)
{
    return edit_graph(model, [&](std::string_view graph) {
        return edit_node(graph, "Constant", [&](std::string_view node) { return edit_fields(node, 5, [&](std::string_view) { return attribute; }); });
    });
}

std::string fixed32_field(std::uint32_t number, std::string_view four)
{
    std::string out;
    wire::put_varint(out, std::uint64_t(number) << 3 | wire::Fixed32);
    return out.append(four);
}

TEST(MaskedFill, FilesReadOtherwiseByProtobufGoToTheRuntimeAsTheyAre)
{
    std::string const initializer = fixture_bytes("masked_fill_initializer.onnx");
    std::string const constant = fixture_bytes("masked_fill_constant.onnx");
    std::string const other = float_bytes(-10000.0f);
    auto attribute = [](std::string_view name, std::uint64_t type, std::string const& fields) {
        std::string out;
        wire::put_bytes(out, 1, name);
        wire::put_int(out, 20, type);
        return out + fields;
    };
    std::string t_other, t_minimum;
    wire::put_bytes(t_other, 5, float_tensor("", other));
    wire::put_bytes(t_minimum, 5, float_tensor("", kMinimumBytes));
    // Eight bytes that read as a tensor of the float minimum: data_type 1, raw_data of 4 bytes.
    std::string const fixed64_t = std::string("\x29") + "\x08\x01\x4a\x04" + kMinimumBytes;

    struct Case {
        char const* name;
        std::string model;
    };
    Case const cases[] = {
        { "two initializers of one name, the last another value",
            edit_graph(initializer, [&](std::string_view graph) {
                std::string out(graph);
                wire::put_bytes(out, 5, float_tensor("minimum", other));
                return out;
            }) },
        { "a sparse initializer of the minimum's name",
            edit_graph(initializer, [&](std::string_view graph) {
                std::string values, indices, sparse, out(graph);
                wire::put_int(values, 1, 1);
                values += float_tensor("minimum", other);
                wire::put_int(indices, 1, 1);
                wire::put_int(indices, 2, 7);
                wire::put_int(indices, 7, 0);
                wire::put_bytes(sparse, 1, values);
                wire::put_bytes(sparse, 2, indices);
                wire::put_int(sparse, 3, 1);
                wire::put_bytes(out, 15, sparse);
                return out;
            }) },
        { "a Constant of type TENSOR with the minimum in `f`",
            with_constant_attribute(constant, attribute("value", 4, t_other + fixed32_field(2, kMinimumBytes))) },
        { "a Constant of type FLOAT with the minimum in `t`",
            with_constant_attribute(constant, attribute("value_float", 1, fixed32_field(2, other) + t_minimum)) },
        { "a second `t` of the fixed64 wire type", with_constant_attribute(constant, attribute("value", 4, t_other + fixed64_t)) },
        { "the graph written as two fields, which protobuf merges",
            write_graph_field(initializer, [](std::string_view graph) {
                auto const parts = fields_of(graph);
                std::string first, second, out;
                for (std::size_t i = 0; i < parts.size(); ++i)
                    (i < parts.size() / 2 ? first : second).append(parts[i].whole);
                wire::put_bytes(out, 7, first);
                wire::put_bytes(out, 7, second);
                return out;
            }) },
        { "the graph's length in ten bytes",
            write_graph_field(initializer, [](std::string_view graph) {
                std::string out = "\x3a";
                std::uint64_t size = graph.size();
                for (int i = 0; i < 9; ++i, size >>= 7)
                    out += static_cast<char>((size & 0x7f) | 0x80);
                out += '\0';
                return out.append(graph);
            }) },
        { "a data type that overflows 64 bits",
            edit_graph(initializer, [&](std::string_view graph) {
                std::string out(graph);
                std::string tensor = "\x08\x81\x80\x80\x80\x80\x80\x80\x80\x80\x02";
                wire::put_bytes(tensor, 8, "minimum");
                wire::put_bytes(tensor, 9, kMinimumBytes);
                return edit_fields(out, 5, [&](std::string_view old) { return old.find("minimum") != std::string_view::npos && old.size() < 40 ? tensor : std::string(old); });
            }) },
        { "a Where input of the fixed32 wire type",
            edit_graph(initializer, [&](std::string_view graph) {
                return edit_node(graph, "Where", [&](std::string_view node) { return std::string(node) + fixed32_field(1, "abcd"); });
            }) },
        { "a Where whose op_type is written twice",
            edit_graph(initializer, [&](std::string_view graph) {
                return edit_node(graph, "Where", [&](std::string_view node) {
                    std::string out;
                    wire::put_bytes(out, 4, "Add");
                    return out + std::string(node);
                });
            }) },
        { "a mask that is not bool",
            edit_graph(initializer, [&](std::string_view graph) {
                return edit_node(graph, "Equal", [&](std::string_view node) {
                    return edit_fields(node, 4, [](std::string_view) { return std::string("Sub"); });
                });
            }) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(add_attention_masks(c.model).has_value());
        Outcome const on = outcome(c.model, true);
        Outcome const off = outcome(c.model, false);
        EXPECT_EQ(on.loaded, off.loaded);
        ASSERT_EQ(on.logits.size(), off.logits.size());
        if (!on.logits.empty()) {
            EXPECT_EQ(std::memcmp(on.logits.data(), off.logits.data(), on.logits.size() * sizeof(float)), 0);
        }
    }
}

// A graph of `fills` fills, each with a minimum of its own (so a bias each), beside `taken`
// names of the shape the rewrite's fresh names take.
std::string crowded_graph(std::size_t fills, std::size_t taken)
{
    return edit_graph(fixture_bytes("masked_fill_initializer.onnx"), [&](std::string_view graph) {
        std::string out(graph);
        for (std::size_t i = 0; i < fills; ++i) {
            std::string const minimum = fmt::format("minimum_{}", i);
            wire::put_bytes(out, 5, float_tensor(minimum, kMinimumBytes));
            std::string node;
            for (std::string_view input : { std::string_view("l0_mask_e"), std::string_view(minimum), std::string_view("l0_qk") })
                wire::put_bytes(node, 1, input);
            wire::put_bytes(node, 2, fmt::format("extra_{}", i));
            wire::put_bytes(node, 4, "Where");
            wire::put_bytes(out, 1, node);
        }
        for (std::size_t i = 1; i <= taken; ++i) {
            for (auto base : { "mask_4d/as_float", "mask_4d/bias" }) {
                std::string info;
                wire::put_bytes(info, 1, fmt::format("{}_{}", base, i));
                wire::put_bytes(out, 13, info);
            }
        }
        return out;
    });
}

TEST(MaskedFill, WorkGrowsWithTheGraphNotItsSquare)
{
    // Four times the fills and the taken names, four times the work: a search for fresh names
    // that went through the taken ones again for every fill would do sixteen times the work.
    // The fastest of three runs of each, measured here; a plain walk of the same bytes beside.
    auto fastest = [](auto&& work) {
        auto best = std::chrono::steady_clock::duration::max();
        for (int round = 0; round < 3; ++round) {
            auto start = std::chrono::steady_clock::now();
            work();
            best = std::min(best, std::chrono::steady_clock::now() - start);
        }
        return std::chrono::duration<double>(best).count();
    };
    struct Size {
        double rewrite;
        double walk;
    };
    auto measure = [&](std::size_t n) {
        std::string const model = crowded_graph(n, n);
        std::optional<std::string> rewritten;
        Size size { fastest([&] { rewritten = add_attention_masks(model); }),
            fastest([&] { EXPECT_FALSE(external_data_fault(model).has_value()); }) };
        EXPECT_TRUE(rewritten && rewritten->find(fmt::format("mask_4d/bias_{}", n + 1)) != std::string::npos);
        return size;
    };
    Size const small = measure(750);
    Size const large = measure(3000);
    EXPECT_LT(large.rewrite / small.rewrite, 8.0) << "rewrite " << small.rewrite << " s, then " << large.rewrite << " s; walk "
                                                  << small.walk << " s, then " << large.walk << " s";
}

TEST(MaskedFill, LeavesEveryOtherGraphAsItIs)
{
    // A fill of another value than the float minimum would not round to it: not rewritten.
    for (std::string name : { "masked_fill_other_value.onnx", "token_classifier.onnx", "embedder.onnx", "corrupt.onnx" }) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(add_attention_masks(fixture_bytes(name)).has_value());
    }
    EXPECT_FALSE(add_attention_masks("").has_value());
}

TEST(MaskedFill, DamagedModelBytesAreReadSafely)
{
    // Bytes of the node list overwritten: the reader must stay inside the buffer, and whatever
    // it gives back must still be something the runtime can refuse rather than crash on.
    std::string const model = fixture_bytes("masked_fill_constant.onnx");
    std::mt19937 random(8);
    auto options = SessionOptions::create(1);
    ASSERT_TRUE(options.has_value());
    int rewritten = 0;
    for (std::size_t at = 0; at < 6000; at += 11) {
        std::string damaged = model;
        damaged[at] = static_cast<char>(random());
        damaged.resize(at % 5 == 0 ? at + (model.size() - at) / 2 : damaged.size());
        if (auto out = add_attention_masks(damaged)) {
            ++rewritten;
            (void)Session::from_bytes(*out, *options);
        }
    }
    EXPECT_GT(rewritten, 0);
}

}
