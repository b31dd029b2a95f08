// The rewrite of masked fills on small distilbert-shaped classifiers of tools/gen_models.py:
// the rewritten graph must give the exported graph's logits bit for bit, padding included.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/onnx/masked_fill.hpp"
#include "platform/onnx/session.hpp"

namespace {

using namespace platform::onnx;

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
