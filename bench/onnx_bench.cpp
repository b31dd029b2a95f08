// The per-call cost of our ONNX Runtime layer against bare C API calls, on a MiniLM-shaped
// encoder with random weights that tools/gen_models.py writes at start (never committed).
// Both sides build the same int64 inputs, run once and copy the first output out; the
// printed ratio is our median time over the bare median (aim: under 1.02).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/onnx/environment_internal.hpp"
#include "platform/onnx/session.hpp"
#include "median_times.hpp"

namespace {

using namespace platform::onnx;

constexpr std::int64_t kBatch = 4;
constexpr std::int64_t kLength = 32;
constexpr int kThreads = 2;

// The lambda runs once per process, on the first call, and caches the generated path for later
// calls. A non-zero exit status from the generator ends the whole run with status 1, before any
// timing starts.
std::filesystem::path model_path()
{
    static std::filesystem::path const path = [] {
        auto out = std::filesystem::temp_directory_path() / "vestriel-onnx-bench.onnx";
        std::string command = "/usr/bin/python3 '" + (std::filesystem::path(VESTRIEL_SOURCE_DIR) / "tools" / "gen_models.py").string()
            + "' --bench '" + out.string() + "'";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "cannot generate the benchmark model (needs Debian python3-onnx)\n");
            std::exit(1);
        }
        return out;
    }();
    return path;
}

// Builds kBatch × kLength = 128 token ids as 1000 + (i·7919) mod 20000, so every id lies in
// 1000..20999. For example, i = 1 gives 8919 and i = 3 gives 1000 + 3757 = 4757. Both benchmarks
// share this one deterministic input.
std::vector<std::int64_t> ids()
{
    std::vector<std::int64_t> out(static_cast<std::size_t>(kBatch * kLength));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::int64_t>(1000 + (i * 7919) % 20000);
    return out;
}

void layer(benchmark::State& state)
{
    auto options = SessionOptions::create(kThreads);
    auto session = Session::open(model_path(), *options);
    if (!session) {
        state.SkipWithError(session.error().c_str());
        return;
    }
    std::vector<std::int64_t> const prepared = ids();
    // All three input tensors are rebuilt in every iteration, exactly as bare does, so both sides
    // pay the same construction cost per call.
    for (auto _ : state) {
        std::vector<NamedInput> inputs;
        inputs.push_back({ "input_ids", *Tensor::int64(prepared, { kBatch, kLength }) });
        inputs.push_back({ "attention_mask", *Tensor::int64(std::vector<std::int64_t>(prepared.size(), 1), { kBatch, kLength }) });
        inputs.push_back({ "token_type_ids", *Tensor::int64(std::vector<std::int64_t>(prepared.size(), 0), { kBatch, kLength }) });
        auto output = session->run(inputs);
        auto tensor = output->to_float32();
        benchmark::DoNotOptimize(tensor->data.data());
    }
}

void bare(benchmark::State& state)
{
    if (!ensure_environment()) {
        state.SkipWithError("no environment");
        return;
    }
    // Uses the same environment and CPU memory info as the layer, so the comparison isolates the
    // wrapper's own overhead.
    abi::Api const& api = detail::api();
    abi::SessionOptions* options = nullptr;
    api.CreateSessionOptions(&options);
    api.SetIntraOpNumThreads(options, kThreads);
    // One intra-op pool of kThreads and a single inter-op thread.
    api.SetInterOpNumThreads(options, 1);
    abi::Session* session = nullptr;
    if (abi::Status* status = api.CreateSession(detail::env(), model_path().c_str(), options, &session)) {
        state.SkipWithError(api.GetErrorMessage(status));
        api.ReleaseStatus(status);
        return;
    }
    std::vector<std::int64_t> const prepared = ids();
    std::int64_t const shape[] = { kBatch, kLength };
    char const* names[] = { "input_ids", "attention_mask", "token_type_ids" };
    char const* output_name = "last_hidden_state";
    for (auto _ : state) {
        // CreateTensorWithDataAsOrtValue wraps caller memory rather than owning it. These buffers
        // must therefore outlive the values built on them, which they do until the end of this
        // iteration.
        std::vector<std::int64_t> buffers[3] = { prepared, std::vector<std::int64_t>(prepared.size(), 1),
            std::vector<std::int64_t>(prepared.size(), 0) };
        abi::Value* values[3] = {};
        for (int i = 0; i < 3; ++i)
            api.CreateTensorWithDataAsOrtValue(detail::cpu_memory(), buffers[i].data(), buffers[i].size() * 8, shape, 2, abi::Int64, &values[i]);
        abi::Value* output = nullptr;
        // Passes null run options, binds the three inputs by name, and requests only the
        // last_hidden_state output, which the runtime allocates.
        api.Run(session, nullptr, names, values, 3, &output_name, 1, &output);
        abi::TensorTypeAndShapeInfo* info = nullptr;
        api.GetTensorTypeAndShape(output, &info);
        std::size_t count = 0;
        api.GetTensorShapeElementCount(info, &count);
        void* data = nullptr;
        api.GetTensorMutableData(output, &data);
        // Copying all count floats mirrors the layer's to_float32, so both sides end with an owned
        // float vector.
        std::vector<float> copy(static_cast<float*>(data), static_cast<float*>(data) + count);
        benchmark::DoNotOptimize(copy.data());
        // Releases the shape info, then the output, then each input value, so nothing leaks across
        // iterations.
        api.ReleaseTensorTypeAndShapeInfo(info);
        api.ReleaseValue(output);
        for (auto* value : values)
            api.ReleaseValue(value);
    }
    api.ReleaseSession(session);
    api.ReleaseSessionOptions(options);
}

// Both benchmarks use wall time, not CPU time, so work done on intra-op threads counts. Each takes
// five repetitions of at least one second for the medians.
BENCHMARK(bare)->Name("onnx/bare_c_api")->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5)->UseRealTime();
BENCHMARK(layer)->Name("onnx/our_layer")->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5)->UseRealTime();

}

int main(int argc, char** argv)
{
    // Interleaved repetitions, so that a busy machine slows both sides alike.
    if (!bench::initialize_interleaved(argc, argv))
        return 1;
    // Generates the model before any benchmark runs, so its cost is never timed.
    model_path();
    bench::MedianTimes times;
    benchmark::RunSpecifiedBenchmarks(&times);
    double bare_time = times["onnx/bare_c_api"];
    double ours = times["onnx/our_layer"];
    // The ratio is printed only when the bare side produced a positive median, for example not
    // when it was skipped.
    if (bare_time > 0)
        std::printf("MiniLM-shaped, batch %lld x %lld, %d intra-op threads: ours / bare = %.4f (aim under 1.02)\n",
            static_cast<long long>(kBatch), static_cast<long long>(kLength), kThreads, ours / bare_time);
    // Deletes the generated model, which was written to the temp directory.
    std::filesystem::remove(model_path());
    benchmark::Shutdown();
}
