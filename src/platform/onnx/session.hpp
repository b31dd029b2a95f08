#pragma once
// Inference sessions over ONNX Runtime: options with an explicit intra-op thread count,
// a session from a model file with its input and output names, int64 input tensors from
// flat row-major arrays, and the first output read as float32 with its shape.
// Every failure carries the runtime's own message. Handles are released by their owners
// (RAII); a Session may run on several threads at once, everything else is for one thread.
//   auto options = TRY(SessionOptions::create(4));
//   auto session = TRY(Session::open("model.onnx", options));
//   auto ids = TRY(Tensor::int64({101, 7592, 102}, {1, 3}));
//   auto scores = TRY(TRY(session.run({{"input_ids", std::move(ids)}})).to_float32());

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expected.hpp"
#include "platform/onnx/environment.hpp"

namespace platform::onnx {

namespace abi {
struct SessionOptions;
struct Session;
struct Value;
}

// Frees a runtime object through the API table's release function for its type; defined in
// session.cpp for the types used here.
template<class T>
struct Release {
    void operator()(T* object) const;
};

template<class T>
using Owned = std::unique_ptr<T, Release<T>>;

class SessionOptions {
public:
    // `intra_op_threads` threads work on one run (at least 1; the runtime's own default of
    // 0 starts none here). Runs of one session are not spread across runs (inter-op 1). The
    // threads sleep between the parallel steps of a run rather than spin. Every session takes
    // its working memory from the environment's one CPU arena.
    static Expected<SessionOptions> create(int intra_op_threads);

    // One of the runtime's session configuration entries ("session.intra_op.allow_spinning", ...).
    Expected<void> set_config(std::string const& key, std::string const& value);

    // For the benchmarks: how far the runtime rewrites the graph (its default is all it can),
    // the rewritten graph written to `path` when the session opens, and a profile of every
    // operator run written under `prefix` (see Session::end_profiling).
    enum class Optimization { None = 0, Basic = 1, Extended = 2, All = 99 };
    Expected<void> set_optimization(Optimization level);
    Expected<void> write_optimized_model(std::filesystem::path const& path);
    Expected<void> enable_profiling(std::filesystem::path const& prefix);
    // For the tests and benchmarks: Session::from_bytes gives the runtime the model's graph as
    // exported, without our rewrite of masked fills (platform/onnx/masked_fill.hpp).
    void keep_masked_fills() { m_rewrite_masked_fills = false; }

private:
    friend class Session;
    explicit SessionOptions(Owned<abi::SessionOptions> handle)
        : m_handle(std::move(handle))
    {
    }
    Owned<abi::SessionOptions> m_handle;
    bool m_rewrite_masked_fills = true;
};

// An input tensor that owns its data: the runtime reads the buffer in place.
class Tensor {
public:
    // Fails when the shape and the data disagree (the runtime's message) or a dimension is negative.
    static Expected<Tensor> int64(std::vector<std::int64_t> data, std::vector<std::int64_t> shape);

private:
    friend class Session;
    Tensor() = default;
    std::unique_ptr<std::vector<std::int64_t>> m_data; // stable address while moved
    Owned<abi::Value> m_value;
};

struct NamedInput {
    std::string name;
    Tensor tensor;
};

struct FloatTensor {
    std::vector<std::int64_t> shape;
    std::vector<float> data; // row-major; its size is the product of `shape`
};

// A value the runtime produced.
class Output {
public:
    // Fails when the value is not a tensor of float32.
    Expected<FloatTensor> to_float32() const;

private:
    friend class Session;
    explicit Output(Owned<abi::Value> value)
        : m_value(std::move(value))
    {
    }
    Owned<abi::Value> m_value;
};

class Session {
public:
    // Creates the environment on first use. A missing or corrupt file fails with the runtime's
    // message. Reads the tensors a model keeps in other files, as the runtime does: for the
    // tests and benchmarks only; the application's loaders use from_bytes.
    static Expected<Session> open(std::filesystem::path const& model, SessionOptions const& options);
    // The same from the model file's bytes, which the runtime copies what it keeps of. A model
    // with a tensor kept in another file (external data) is refused first, without the runtime
    // (platform/onnx/external_data.hpp); then the graph's masked fills of attention scores are
    // rewritten as additions, every value unchanged (platform/onnx/masked_fill.hpp). Taken by
    // value: the bytes as read are let go once rewritten, before the runtime makes its copy.
    static Expected<Session> from_bytes(std::string model, SessionOptions const& options);

    // In the model's order.
    std::vector<std::string> const& input_names() const { return m_inputs; }
    std::vector<std::string> const& output_names() const { return m_outputs; }
    // The dimensions each input declares, in the model's order: -1 where the model leaves a
    // dimension open (a named or unknown one); no dimensions for an input without a declared
    // shape or of another kind than a tensor.
    std::vector<std::vector<std::int64_t>> const& input_shapes() const { return m_input_shapes; }
    // The same for the outputs.
    std::vector<std::vector<std::int64_t>> const& output_shapes() const { return m_output_shapes; }

    // Runs with the inputs by name and returns the model's first output.
    Expected<Output> run(std::span<NamedInput const> inputs) const;

    // Ends a profile begun by SessionOptions::enable_profiling; gives the file it was written to.
    Expected<std::filesystem::path> end_profiling() const;

private:
    Session() = default;
    // Takes ownership of `raw` and reads its input and output names.
    static Expected<Session> adopt(abi::Session* raw);
    Owned<abi::Session> m_handle;
    std::vector<std::string> m_inputs;
    std::vector<std::string> m_outputs;
    std::vector<std::vector<std::int64_t>> m_input_shapes;
    std::vector<std::vector<std::int64_t>> m_output_shapes;
};

}
