// The ONNX Runtime layer on the tiny models of tools/gen_models.py, whose numpy outputs
// are in tests/fixtures/onnx/cases.json.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/onnx/environment_internal.hpp"
#include "platform/onnx/session.hpp"

namespace {

using namespace platform::onnx;
using ::testing::HasSubstr;

// Joins the fixture name onto tests/fixtures/onnx under the directory named by
// VESTRIEL_SOURCE_DIR.
std::filesystem::path fixture(std::string const& name)
{
    return std::filesystem::path(VESTRIEL_SOURCE_DIR) / "tests" / "fixtures" / "onnx" / name;
}

nlohmann::json const& cases()
{
    // The static local parses the JSON once, on first use, and every later call returns the same
    // object; C++ makes that first initialisation safe across threads.
    static nlohmann::json const value = [] {
        std::ifstream in(fixture("cases.json"));
        std::stringstream text;
        text << in.rdbuf();
        return nlohmann::json::parse(text.str());
    }();
    return value;
}

// Both expectations print the error text if creation or opening fails, and the session is then
// moved out of the result.
Session open(std::string const& name)
{
    auto options = SessionOptions::create(1);
    EXPECT_TRUE(options.has_value()) << options.error();
    auto session = Session::open(fixture(name), *options);
    EXPECT_TRUE(session.has_value()) << session.error();
    return std::move(*session);
}

// Flattens the rows in row-major order, which matches the {batch, length} shapes built below.
std::vector<std::int64_t> flat(nlohmann::json const& rows)
{
    std::vector<std::int64_t> out;
    for (auto const& row : rows)
        for (auto const& value : row)
            out.push_back(value);
    return out;
}

// The batch is the number of rows and the length comes from the first row, so every row must have
// that length or the tensor sizes will not match. For example, 2 rows of 4 ids give shape {2, 4}
// and 8 values. Token type ids are batch × length zeros.
std::vector<NamedInput> inputs_for(nlohmann::json const& c, bool with_types)
{
    std::int64_t batch = static_cast<std::int64_t>(c["input_ids"].size());
    std::int64_t length = static_cast<std::int64_t>(c["input_ids"][0].size());
    std::vector<NamedInput> inputs;
    inputs.push_back({ "input_ids", *Tensor::int64(flat(c["input_ids"]), { batch, length }) });
    inputs.push_back({ "attention_mask", *Tensor::int64(flat(c["attention_mask"]), { batch, length }) });
    if (with_types)
        inputs.push_back({ "token_type_ids", *Tensor::int64(std::vector<std::int64_t>(static_cast<std::size_t>(batch * length), 0), { batch, length }) });
    return inputs;
}

// Each model runs every fixture case and is compared element by element, within 1e-5, with the
// numpy output named by `expected`. The 4-D embedder is checked against the same values as the 3-D
// one, only with one more axis.
TEST(OnnxSession, OutputsMatchTheGeneratorsNumpy)
{
    struct Case {
        char const* model;
        char const* expected;
        bool with_types;
        int rank;
    };
    constexpr Case kCases[] = {
        { "embedder.onnx", "embedder", true, 3 },
        { "embedder_2d.onnx", "embedder_2d", true, 2 },
        { "embedder_4d.onnx", "embedder", true, 4 },
        { "embedder_no_types.onnx", "embedder_no_types", false, 3 },
        { "token_classifier.onnx", "token_classifier", false, 3 },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.model);
        Session session = open(c.model);
        for (auto const& input : cases()["cases"]) {
            auto output = session.run(inputs_for(input, c.with_types));
            ASSERT_TRUE(output.has_value()) << output.error();
            auto tensor = output->to_float32();
            ASSERT_TRUE(tensor.has_value()) << tensor.error();
            // The rank must match the model's, and the first axis must equal the number of input
            // rows.
            ASSERT_EQ(tensor->shape.size(), static_cast<std::size_t>(c.rank));
            EXPECT_EQ(tensor->shape[0], static_cast<std::int64_t>(input["input_ids"].size()));
            auto const& expected = input[c.expected];
            ASSERT_EQ(tensor->data.size(), expected.size());
            for (std::size_t i = 0; i < expected.size(); ++i)
                EXPECT_NEAR(tensor->data[i], expected[i].get<double>(), 1e-5) << "element " << i;
        }
    }
}

// Names come back in the order the model declares them, not sorted.
TEST(OnnxSession, InputAndOutputNamesInModelOrder)
{
    EXPECT_EQ(open("embedder.onnx").input_names(), (std::vector<std::string> { "input_ids", "attention_mask", "token_type_ids" }));
    EXPECT_EQ(open("embedder_no_types.onnx").input_names(), (std::vector<std::string> { "input_ids", "attention_mask" }));
    EXPECT_EQ(open("token_classifier.onnx").output_names(), (std::vector<std::string> { "logits" }));
}

// -1 marks an axis the model leaves open; the batch1 model fixes the first axis at 1.
TEST(OnnxSession, DeclaredInputShapesMarkOpenAxes)
{
    using Shapes = std::vector<std::vector<std::int64_t>>;
    EXPECT_EQ(open("token_classifier.onnx").input_shapes(), (Shapes { { -1, -1 }, { -1, -1 } }));
    EXPECT_EQ(open("token_classifier_batch1.onnx").input_shapes(), (Shapes { { 1, -1 }, { 1, -1 } }));
    EXPECT_EQ(open("embedder.onnx").input_shapes(), (Shapes { { -1, -1 }, { -1, -1 }, { -1, -1 } }));
}

// A session built from the file's bytes must expose the same names and give identical float
// output, not merely close output, for the same inputs as one opened by path.
TEST(OnnxSession, FromTheFilesBytesAsFromItsPath)
{
    auto options = SessionOptions::create(1);
    ASSERT_TRUE(options.has_value());
    auto bytes = [](std::string const& name) {
        std::ifstream in(fixture(name), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    auto session = Session::from_bytes(bytes("token_classifier.onnx"), *options);
    ASSERT_TRUE(session.has_value()) << session.error();
    Session by_path = open("token_classifier.onnx");
    EXPECT_EQ(session->input_names(), by_path.input_names());
    EXPECT_EQ(session->output_names(), by_path.output_names());
    auto const& c = cases()["cases"][0];
    auto inputs = inputs_for(c, false);
    auto from_bytes = session->run(inputs);
    auto from_path = by_path.run(inputs);
    ASSERT_TRUE(from_bytes.has_value() && from_path.has_value());
    EXPECT_EQ(from_bytes->to_float32()->data, from_path->to_float32()->data);

    // Opened by path, the same corrupt file yields the runtime's own "Protobuf parsing failed"
    // text, as the next test shows. From bytes, the wire check refuses it with its own message.
    // Empty bytes are refused too.
    auto corrupt = Session::from_bytes(bytes("corrupt.onnx"), *options);
    ASSERT_FALSE(corrupt.has_value());
    // Refused before the runtime reads it: bytes that cannot be walked for external data.
    EXPECT_EQ(corrupt.error(), "the model file is not well-formed protobuf");
    EXPECT_FALSE(Session::from_bytes("", *options).has_value());
}

TEST(OnnxSession, FailuresCarryTheRuntimesMessage)
{
    auto options = SessionOptions::create(1);
    ASSERT_TRUE(options.has_value());

    auto missing = Session::open(fixture("no-such-model.onnx"), *options);
    ASSERT_FALSE(missing.has_value());
    EXPECT_THAT(missing.error(), HasSubstr("File doesn't exist"));

    auto corrupt = Session::open(fixture("corrupt.onnx"), *options);
    ASSERT_FALSE(corrupt.has_value());
    EXPECT_THAT(corrupt.error(), HasSubstr("Protobuf parsing failed"));

    // The process id keeps the empty file's name apart from other test processes, and the file is
    // removed before the result is checked, so a failed expectation leaves nothing behind.
    auto empty_path = std::filesystem::temp_directory_path() / ("vestriel-empty-" + std::to_string(::getpid()) + ".onnx");
    std::ofstream(empty_path).close();
    auto empty = Session::open(empty_path, *options);
    std::filesystem::remove(empty_path);
    EXPECT_FALSE(empty.has_value());

    // An int64 tensor is fed to a model whose input is int32; the runtime's type message is passed
    // through.
    std::vector<NamedInput> ids;
    ids.push_back({ "input_ids", *Tensor::int64({ 1, 2 }, { 1, 2 }) });
    auto wrong_type = open("int32_input.onnx").run(ids);
    ASSERT_FALSE(wrong_type.has_value());
    EXPECT_THAT(wrong_type.error(), HasSubstr("Unexpected input data type"));

    std::vector<NamedInput> misnamed;
    misnamed.push_back({ "input_idz", *Tensor::int64({ 1, 2 }, { 1, 2 }) });
    misnamed.push_back({ "attention_mask", *Tensor::int64({ 1, 1 }, { 1, 2 }) });
    // The unknown input name appears in the error.
    auto unknown = open("token_classifier.onnx").run(misnamed);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_THAT(unknown.error(), HasSubstr("Invalid input name: input_idz"));

    std::vector<NamedInput> both;
    both.push_back({ "input_ids", *Tensor::int64({ 1, 2 }, { 1, 2 }) });
    both.push_back({ "attention_mask", *Tensor::int64({ 1, 1 }, { 1, 2 }) });
    // The int64 output model runs, but converting its output to float32 is refused.
    auto labels = open("int64_output.onnx").run(both);
    ASSERT_TRUE(labels.has_value()) << labels.error();
    auto as_float = labels->to_float32();
    ASSERT_FALSE(as_float.has_value());
    EXPECT_THAT(as_float.error(), HasSubstr("not float32"));

    // Shape {2, 5} needs 10 values but only 1 is given.
    auto short_buffer = Tensor::int64({ 1 }, { 2, 5 });
    ASSERT_FALSE(short_buffer.has_value());
    EXPECT_THAT(short_buffer.error(), HasSubstr("not enough space"));

    // A negative dimension is refused even with no data.
    auto negative = Tensor::int64({}, { -1, 2 });
    ASSERT_FALSE(negative.has_value());
    EXPECT_THAT(negative.error(), HasSubstr("negative dimension"));
}

// The attention mask has 4 values against 5 ids, so the kernel fails. Standard error is captured
// around the run alone and must stay empty: the failure comes back only as the result's error.
TEST(OnnxSession, KernelFailureIsReturnedNotPrintedOnStandardError)
{
    Session session = open("embedder.onnx");
    std::vector<NamedInput> inputs;
    inputs.push_back({ "input_ids", *Tensor::int64({ 1, 2, 3, 4, 5 }, { 1, 5 }) });
    inputs.push_back({ "attention_mask", *Tensor::int64({ 1, 1, 1, 1 }, { 1, 4 }) });
    inputs.push_back({ "token_type_ids", *Tensor::int64({ 0, 0, 0, 0, 0 }, { 1, 5 }) });
    ::testing::internal::CaptureStderr();
    auto output = session.run(inputs);
    std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(output.has_value());
    EXPECT_FALSE(output.error().empty());
    EXPECT_EQ(printed, "");
}

// no_api returns no table for any version, and old_version reports 1.22.0; together they make an
// ApiBase that offers no usable API.
platform::onnx::abi::Api const* no_api(std::uint32_t)
{
    return nullptr;
}
char const* old_version()
{
    return "1.22.0";
}

TEST(OnnxEnvironment, OlderRuntimeIsRefusedByName)
{
    // The refusal names the reported runtime version and the needed API version 23, and a null
    // base is refused as well.
    platform::onnx::abi::ApiBase const old { no_api, old_version };
    auto api = detail::api_from(&old);
    ASSERT_FALSE(api.has_value());
    EXPECT_EQ(api.error(), "ONNX Runtime 1.22.0 does not offer API version 23: version 1.23 or newer is needed");
    EXPECT_FALSE(detail::api_from(nullptr).has_value());
}

// A second call to ensure_environment must reuse the environment, so detail::env() returns the
// same pointer. The linked runtime must report 1.23.2.
TEST(OnnxEnvironment, OneEnvironmentServesEverySession)
{
    ASSERT_TRUE(ensure_environment().has_value());
    platform::onnx::abi::Env* first = detail::env();
    ASSERT_TRUE(ensure_environment().has_value());
    EXPECT_EQ(detail::env(), first);
    EXPECT_EQ(runtime_version(), "1.23.2");
}

// Four threads each run the shared session 50 times and compare the output with a reference
// computed once before they start.
TEST(OnnxSession, ConcurrentRunsOfOneSessionAgree)
{
    Session session = open("embedder.onnx");
    auto const& input = cases()["cases"][1];
    auto reference = session.run(inputs_for(input, true))->to_float32()->data;
    std::vector<std::jthread> threads;
    // Each thread counts only in its own slot, so the threads never write the same counter.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                auto output = session.run(inputs_for(input, true));
                if (!output || output->to_float32()->data != reference)
                    ++mismatches[static_cast<std::size_t>(t)];
            }
        });
    }
    // Destroying the jthreads joins them, so every run has finished before the counts are checked.
    threads.clear();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}
