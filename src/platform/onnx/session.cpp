/*
 * Wraps the runtime's C API table, reached through api(), in owning handles and plain result
 * types. SessionOptions::create configures threads and memory. Session::open or
 * Session::from_bytes then builds a session, and adopt reads its input and output names and
 * shapes. Tensor::int64 wraps caller data as an input, Session::run feeds named inputs and returns
 * the first output, and Output::to_float32 copies that output out. Every runtime call returns a
 * status that take turns into an error, which each function passes up straight away.
 */
#include "platform/onnx/session.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/try.hpp"

#include "platform/onnx/environment_internal.hpp"
#include "platform/onnx/external_data.hpp"
#include "platform/onnx/masked_fill.hpp"

namespace platform::onnx {

using detail::api;
using detail::take;

namespace {

// The API table's member that releases a T.
template<class T>
using ReleaseFunction = void (*)(T*);
// The primary template holds no function; Release<T> is instantiated below only for the five types
// that have a specialization here.
template<class T>
constexpr ReleaseFunction<T> abi::Api::*kRelease = nullptr;
template<>
constexpr ReleaseFunction<abi::SessionOptions> abi::Api::*kRelease<abi::SessionOptions> = &abi::Api::ReleaseSessionOptions;
template<>
constexpr ReleaseFunction<abi::Session> abi::Api::*kRelease<abi::Session> = &abi::Api::ReleaseSession;
template<>
constexpr ReleaseFunction<abi::Value> abi::Api::*kRelease<abi::Value> = &abi::Api::ReleaseValue;
template<>
constexpr ReleaseFunction<abi::TensorTypeAndShapeInfo> abi::Api::*kRelease<abi::TensorTypeAndShapeInfo> =
    &abi::Api::ReleaseTensorTypeAndShapeInfo;
template<>
constexpr ReleaseFunction<abi::TypeInfo> abi::Api::*kRelease<abi::TypeInfo> = &abi::Api::ReleaseTypeInfo;

}

template<class T>
void Release<T>::operator()(T* object) const
{
    if (object)
        (api().*kRelease<T>)(object);
}

// Explicit instantiations are needed because the header only declares Release<T>::operator(), so
// the definition must be emitted in this file.
template struct Release<abi::SessionOptions>;
template struct Release<abi::Session>;
template struct Release<abi::Value>;
template struct Release<abi::TensorTypeAndShapeInfo>;
template struct Release<abi::TypeInfo>;

namespace {

using NameGetter = abi::Status* (*)(abi::Session const*, std::size_t, abi::Allocator*, char**);
using CountGetter = abi::Status* (*)(abi::Session const*, std::size_t*);

// Asks for the count first, then copies each name, which the runtime allocates with its default
// allocator, into a std::string before giving that memory back.
Expected<std::vector<std::string>> names_of(abi::Session const* session, CountGetter count_of, NameGetter name_of)
{
    std::size_t count = 0;
    if (auto failure = take(count_of(session, &count)))
        return std::unexpected(std::move(*failure));
    abi::Allocator* allocator = nullptr;
    if (auto failure = take(api().GetAllocatorWithDefaultOptions(&allocator)))
        return std::unexpected(std::move(*failure));
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
        char* name = nullptr;
        if (auto failure = take(name_of(session, i, allocator, &name)))
            return std::unexpected(std::move(*failure));
        // A null name is stored as an empty string so that index i still matches the model's i-th
        // input or output.
        names.emplace_back(name ? name : "");
        // The status of the free is dropped, because the name has already been copied and nothing
        // depends on it.
        take(api().AllocatorFree(allocator, name));
    }
    return names;
}

using TypeInfoGetter = abi::Status* (*)(abi::Session const*, std::size_t, abi::TypeInfo**);

// Gives exactly one entry per index, so the shapes line up with the names that adopt reads; an
// entry stays empty when the type is not a tensor.
Expected<std::vector<std::vector<std::int64_t>>> shapes_of(abi::Session const* session, std::size_t count, TypeInfoGetter type_of)
{
    std::vector<std::vector<std::int64_t>> shapes(count);
    for (std::size_t i = 0; i < count; ++i) {
        abi::TypeInfo* raw = nullptr;
        if (auto failure = take(type_of(session, i, &raw)))
            return std::unexpected(std::move(*failure));
        // Owning the type info here releases it on every exit path, including the error returns
        // and the continue below.
        Owned<abi::TypeInfo> info(raw);
        abi::TensorTypeAndShapeInfo const* tensor = nullptr;
        if (auto failure = take(api().CastTypeInfoToTensorInfo(info.get(), &tensor)))
            return std::unexpected(std::move(*failure));
        // The cast yields null for a value that is not a tensor, and that index keeps no
        // dimensions.
        if (!tensor)
            continue;
        std::size_t rank = 0;
        if (auto failure = take(api().GetDimensionsCount(tensor, &rank)))
            return std::unexpected(std::move(*failure));
        shapes[i].resize(rank);
        if (auto failure = take(api().GetDimensions(tensor, shapes[i].data(), rank)))
            return std::unexpected(std::move(*failure));
    }
    return shapes;
}

}

Expected<SessionOptions> SessionOptions::create(int intra_op_threads)
{
    TRY(ensure_environment());
    abi::SessionOptions* raw = nullptr;
    if (auto failure = take(api().CreateSessionOptions(&raw)))
        return std::unexpected(std::move(*failure));
    // The handle is owned before any setting is made, so a failure in a later call still releases
    // the options.
    Owned<abi::SessionOptions> handle(raw);
    // A count of zero or less becomes 1; create(0) therefore runs with one intra-op thread and not
    // the runtime's default.
    if (auto failure = take(api().SetIntraOpNumThreads(raw, std::max(intra_op_threads, 1))))
        return std::unexpected(std::move(*failure));
    if (auto failure = take(api().SetInterOpNumThreads(raw, 1)))
        return std::unexpected(std::move(*failure));
    // Idle pool threads sleep instead of spinning. Our runs are large batches on a desktop that
    // is doing other work too: spinning threads take cores from it and from each other, and
    // every parallel step then waits for a worker that lost its core (a run took 1.8 times as
    // long with spinning on a busy machine). Waking a thread costs microseconds a step.
    if (auto failure = take(api().AddSessionConfigEntry(raw, "session.intra_op.allow_spinning", "0")))
        return std::unexpected(std::move(*failure));
    // The CPU arena the environment holds for every session (environment.cpp): what one model's
    // runs leave in it serves the next model's instead of staying reserved beside it.
    if (auto failure = take(api().AddSessionConfigEntry(raw, "session.use_env_allocators", "1")))
        return std::unexpected(std::move(*failure));
    return SessionOptions(std::move(handle));
}

Expected<void> SessionOptions::set_config(std::string const& key, std::string const& value)
{
    if (auto failure = take(api().AddSessionConfigEntry(m_handle.get(), key.c_str(), value.c_str())))
        return std::unexpected(std::move(*failure));
    return {};
}

Expected<void> SessionOptions::set_optimization(Optimization level)
{
    if (auto failure = take(api().SetSessionGraphOptimizationLevel(m_handle.get(), static_cast<abi::GraphOptimizationLevel>(level))))
        return std::unexpected(std::move(*failure));
    return {};
}

Expected<void> SessionOptions::write_optimized_model(std::filesystem::path const& path)
{
    if (auto failure = take(api().SetOptimizedModelFilePath(m_handle.get(), path.c_str())))
        return std::unexpected(std::move(*failure));
    return {};
}

Expected<void> SessionOptions::enable_profiling(std::filesystem::path const& prefix)
{
    if (auto failure = take(api().EnableProfiling(m_handle.get(), prefix.c_str())))
        return std::unexpected(std::move(*failure));
    return {};
}

// Negative dimensions are refused here with the whole shape in the message, and any other mismatch
// between shape and data is left for the runtime to report.
Expected<Tensor> Tensor::int64(std::vector<std::int64_t> data, std::vector<std::int64_t> shape)
{
    TRY(ensure_environment());
    for (std::int64_t dimension : shape) {
        if (dimension < 0)
            return std::unexpected(fmt::format("tensor shape [{}] has a negative dimension", fmt::join(shape, ", ")));
    }
    Tensor tensor;
    // The data lives on the heap so its address survives moves of the Tensor. m_value is declared
    // after m_data, so it is destroyed first and the runtime value goes before the buffer it
    // reads.
    tensor.m_data = std::make_unique<std::vector<std::int64_t>>(std::move(data));
    abi::Value* raw = nullptr;
    // An empty vector may have no storage; the runtime still wants a pointer.
    static std::int64_t empty = 0;
    void* buffer = tensor.m_data->empty() ? &empty : tensor.m_data->data();
    // The length is given in bytes. Data {101, 7592, 102} with shape {1, 3} passes 3 × 8 = 24
    // bytes for 3 elements.
    if (auto failure = take(api().CreateTensorWithDataAsOrtValue(detail::cpu_memory(), buffer,
            tensor.m_data->size() * sizeof(std::int64_t), shape.data(), shape.size(), abi::Int64, &raw)))
        return std::unexpected(std::move(*failure));
    tensor.m_value.reset(raw);
    return tensor;
}

// Checks the element type, then reads the shape and the element count from the same type info, and
// only then touches the data.
Expected<FloatTensor> Output::to_float32() const
{
    abi::TensorTypeAndShapeInfo* raw = nullptr;
    if (auto failure = take(api().GetTensorTypeAndShape(m_value.get(), &raw)))
        return std::unexpected(std::move(*failure));
    Owned<abi::TensorTypeAndShapeInfo> info(raw);
    abi::ElementType type {};
    if (auto failure = take(api().GetTensorElementType(info.get(), &type)))
        return std::unexpected(std::move(*failure));
    if (type != abi::Float)
        return std::unexpected(fmt::format("the output holds elements of type {}, not float32", static_cast<int>(type)));
    std::size_t rank = 0;
    if (auto failure = take(api().GetDimensionsCount(info.get(), &rank)))
        return std::unexpected(std::move(*failure));
    FloatTensor out;
    out.shape.resize(rank);
    if (auto failure = take(api().GetDimensions(info.get(), out.shape.data(), rank)))
        return std::unexpected(std::move(*failure));
    std::size_t count = 0;
    if (auto failure = take(api().GetTensorShapeElementCount(info.get(), &count)))
        return std::unexpected(std::move(*failure));
    // A tensor with a zero dimension, for example shape {0, 768}, returns its shape with empty
    // data and never asks for a data pointer.
    if (count == 0)
        return out;
    void* data = nullptr;
    if (auto failure = take(api().GetTensorMutableData(m_value.get(), &data)))
        return std::unexpected(std::move(*failure));
    if (!data)
        return std::unexpected(std::string("the output tensor has no data"));
    auto const* first = static_cast<float const*>(data);
    // Copies exactly count floats, so the result stays valid after this Output is released.
    out.data.assign(first, first + count);
    return out;
}

Expected<Session> Session::open(std::filesystem::path const& model, SessionOptions const& options)
{
    TRY(ensure_environment());
    abi::Session* raw = nullptr;
    // The path is passed in its native character form; the session draws on the shared environment
    // set up just above.
    if (auto failure = take(api().CreateSession(detail::env(), model.c_str(), options.m_handle.get(), &raw)))
        return std::unexpected(std::move(*failure));
    return adopt(raw);
}

Expected<Session> Session::from_bytes(std::string model, SessionOptions const& options)
{
    TRY(ensure_environment());
    // External data is refused before any rewrite or any runtime call.
    if (auto fault = external_data_fault(model))
        return std::unexpected(std::move(*fault));
    // The masked-fill rewrite runs only when the options allow it. When add_attention_masks yields
    // nothing, the bytes go to the runtime as read.
    if (options.m_rewrite_masked_fills) {
        if (auto rewritten = add_attention_masks(model))
            model = std::move(*rewritten);
    }
    abi::Session* raw = nullptr;
    if (auto failure = take(api().CreateSessionFromArray(detail::env(), model.data(), model.size(), options.m_handle.get(), &raw)))
        return std::unexpected(std::move(*failure));
    return adopt(raw);
}

// Resetting the handle first means that if any of the TRY steps below fails, the session is
// released with the returned error.
Expected<Session> Session::adopt(abi::Session* raw)
{
    Session session;
    session.m_handle.reset(raw);
    session.m_inputs = TRY(names_of(raw, api().SessionGetInputCount, api().SessionGetInputName));
    session.m_outputs = TRY(names_of(raw, api().SessionGetOutputCount, api().SessionGetOutputName));
    // The shapes take their counts from the names just read, so names and shapes share indices.
    session.m_input_shapes = TRY(shapes_of(raw, session.m_inputs.size(), api().SessionGetInputTypeInfo));
    session.m_output_shapes = TRY(shapes_of(raw, session.m_outputs.size(), api().SessionGetOutputTypeInfo));
    return session;
}

// Input names and tensor values are borrowed from inputs for the length of the call; nothing is
// copied.
Expected<Output> Session::run(std::span<NamedInput const> inputs) const
{
    if (m_outputs.empty())
        return std::unexpected(std::string("the model has no outputs"));
    std::vector<char const*> names;
    std::vector<abi::Value const*> values;
    names.reserve(inputs.size());
    values.reserve(inputs.size());
    for (auto const& input : inputs) {
        // A Tensor that has been moved from holds no value, and it is reported by name.
        if (!input.tensor.m_value)
            return std::unexpected(fmt::format("input {} holds no tensor", input.name));
        names.push_back(input.name.c_str());
        values.push_back(input.tensor.m_value.get());
    }
    char const* output_name = m_outputs.front().c_str();
    abi::Value* output = nullptr;
    // One output is requested, the first name, with no run options; the runtime allocates the
    // value, which is then owned below.
    if (auto failure = take(api().Run(m_handle.get(), nullptr, names.data(), values.data(), inputs.size(), &output_name, 1, &output)))
        return std::unexpected(std::move(*failure));
    if (!output)
        return std::unexpected(std::string("the run produced no output"));
    return Output(Owned<abi::Value>(output));
}

// The file name comes from the runtime's default allocator; it is copied into a path and then
// freed, and the status of the free is dropped.
Expected<std::filesystem::path> Session::end_profiling() const
{
    abi::Allocator* allocator = nullptr;
    if (auto failure = take(api().GetAllocatorWithDefaultOptions(&allocator)))
        return std::unexpected(std::move(*failure));
    char* name = nullptr;
    if (auto failure = take(api().SessionEndProfiling(m_handle.get(), allocator, &name)))
        return std::unexpected(std::move(*failure));
    std::filesystem::path file = name ? name : "";
    take(api().AllocatorFree(allocator, name));
    return file;
}

}
