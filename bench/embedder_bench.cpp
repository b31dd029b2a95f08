// The embedder against the bare runtime, on a MiniLM-shaped encoder with random weights that
// tools/gen_models.py writes at start (never committed), on corpus-length messages of the
// benchmark mail corpus with the MiniLM tokenizer of tests/fixtures.
//   embedder: Embedder::embed_batch over batches of 32 as embed_emails forms them (tokenizing,
//     tensors, the run through our ONNX Runtime layer, pooling), on one and on eight intra-op
//     threads; and the embed_emails command itself (one thread per CPU).
//   bare: the same model run through ONNX Runtime's C API directly (our own declarations in
//     platform/onnx/ort_abi.hpp, none of our wrapper), on the same token ids and masks,
//     prepared once, so only the runs are timed; same thread counts.
// Repetitions are interleaved at random so load from elsewhere falls on every case alike;
// each case's figure is its median. Prints embedder over bare per thread count, the share of
// each stage of ours, and the model's FLOPs as a share of the machine's ceiling, nominal and as
// measured by a loop of independent FMAs on as many threads.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "commands/embed.hpp"
#include "config.hpp"
#include "context.hpp"
#include "pipeline/embedder.hpp"
#include "platform/onnx/ort_abi.hpp"
#include "platform/onnx/session.hpp"
#include "platform/tokenizer/tokenizer.hpp"

#include "flop_ceiling.hpp"
#include "mail_corpus.hpp"
#include "median_times.hpp"

namespace {

namespace fs = std::filesystem;
using namespace platform::onnx;
using platform::tokenizer::Tokenizer;

// The corpus size. Each timed case reports it per iteration as messages/s, and with batches of 32
// it makes two full batches.
constexpr std::size_t kMessages = 64;
// Each thread count gets its own embedder case and bare case, and main prints one comparison line
// per count.
constexpr int kThreadCounts[] = { 1, 8 };

// The encoder's shape, as tools/gen_models.py writes it (that of MiniLM-L6).
constexpr bench::EncoderShape kEncoder { .layers = 6, .hidden = 384, .intermediate = 1536 };

// Builds the benchmark's data folder once and returns its root. If the model cannot be generated,
// the process ends with status 1.
fs::path const& data_home()
{
    // A function-local static, so the lambda runs on the first call only. main calls this before
    // registering cases, which keeps model generation out of every timing.
    static fs::path const path = [] {
        fs::path home = fs::temp_directory_path() / "vestriel-embed-bench";
        // This layout under the temporary home is rebuilt by model_folder(); the two must change
        // together.
        fs::path folder = home / "com.vestriel.app" / "models" / "minilm-l6-v2";
        fs::create_directories(folder);
        // Runs the generator script with the system python3, which writes model.onnx into the
        // folder.
        std::string command = "/usr/bin/python3 '" + (fs::path(VESTRIEL_SOURCE_DIR) / "tools" / "gen_models.py").string()
            + "' --bench '" + (folder / "model.onnx").string() + "'";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "cannot generate the benchmark model (needs Debian python3-onnx)\n");
            std::exit(1);
        }
        // The tokenizer comes from the test fixtures. overwrite_existing lets the copy succeed
        // when the folder already holds one.
        fs::copy_file(fs::path(VESTRIEL_SOURCE_DIR) / "tests" / "fixtures" / "tokenizers" / "all-MiniLM-L6-v2" / "tokenizer.json",
            folder / "tokenizer.json", fs::copy_options::overwrite_existing);
        // Set for the rest of the process, after both files are in place, so code that finds its
        // data folder through XDG_DATA_HOME sees this model.
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        return home;
    }();
    return path;
}

fs::path model_folder() { return data_home() / "com.vestriel.app" / "models" / "minilm-l6-v2"; }

// Built on first use and shared by all cases, so every case works on the same 64 messages.
std::vector<pipeline::ScrubbedEmail> const& corpus()
{
    static auto const emails = bench_corpus::MailCorpus(14).generate(kMessages, 0.0);
    return emails;
}

std::vector<std::vector<std::string>> const& batches()
{
    static auto const value = [] {
        // As embed_emails forms them: the texts by length, longest first, in batches of 32.
        std::vector<std::string> texts;
        for (auto const& email : corpus())
            texts.push_back(cmd::analysis_text(email));
        // Sorts by descending length with stable_sort, so texts of equal length keep corpus order
        // and the batches are reproducible.
        std::ranges::stable_sort(texts, [](std::string const& a, std::string const& b) { return a.size() > b.size(); });
        std::vector<std::vector<std::string>> out;
        // A new batch opens at each multiple of the batch size: with 64 texts and size 32, at
        // indices 0 and 32. When the count is not a multiple, the last batch is short.
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (i % cmd::kEmbedBatchSize == 0)
                out.emplace_back();
            // Moves out of texts, which is discarded when the lambda returns.
            out.back().push_back(std::move(texts[i]));
        }
        return out;
    }();
    return value;
}

// The tokenizer exactly as the embedder sets it up.
Tokenizer embedding_tokenizer()
{
    auto tokenizer = Tokenizer::from_file(model_folder() / "tokenizer.json");
    // tokenized() relies on the padding leaving every row of a batch the same length.
    platform::tokenizer::Padding padding;
    tokenizer->set_padding(padding);
    platform::tokenizer::Truncation truncation;
    // Truncation caps each text at kMaxEmbedTokens tokens, as the embedder does.
    truncation.max_length = pipeline::kMaxEmbedTokens;
    (void)tokenizer->set_truncation(truncation);
    return *tokenizer;
}

// One batch as flat row-major buffers: ids, mask and types each hold rows × seq values.
struct Batch {
    std::vector<std::int64_t> ids, mask, types;
    std::int64_t rows = 0, seq = 0;
};

std::vector<Batch> const& tokenized()
{
    // Tokenized once, on first use. bare, tensor_building and pooling call tokenized() before
    // their loops, so this work is never timed.
    static auto const value = [] {
        Tokenizer tokenizer = embedding_tokenizer();
        std::vector<Batch> out;
        for (auto const& texts : batches()) {
            auto encodings = *tokenizer.encode_batch(texts);
            Batch batch;
            // rows can be below the batch size for a short last batch.
            batch.rows = static_cast<std::int64_t>(encodings.size());
            // seq is taken from the first row. With padding every row has that length, so rows ×
            // seq equals ids.size().
            batch.seq = static_cast<std::int64_t>(encodings.front().size());
            for (auto const& e : encodings) {
                batch.ids.insert(batch.ids.end(), e.ids.begin(), e.ids.end());
                batch.mask.insert(batch.mask.end(), e.attention_mask.begin(), e.attention_mask.end());
            }
            // All zeros, one per id: the token_type_ids input for single-segment text.
            batch.types.assign(batch.ids.size(), 0);
            out.push_back(std::move(batch));
        }
        return out;
    }();
    return value;
}

// Padded positions count: the runtime computes them too.
double model_flops()
{
    double flops = 0;
    for (auto const& b : tokenized()) {
        // Uses the padded seq. For 32 rows padded to 256: 6 × 32 × 256 × 2 × (4·384² + 2·384·1536
        // + 2·256·384) = 49152 × 3932160 ≈ 193 GFLOP.
        flops += kEncoder.flops(double(b.rows), double(b.seq));
    }
    return flops;
}

std::size_t real_tokens()
{
    std::size_t count = 0;
    // Counts the ones in the mask, the positions that hold real tokens rather than padding.
    for (auto const& b : tokenized())
        count += static_cast<std::size_t>(std::count(b.mask.begin(), b.mask.end(), 1));
    return count;
}

// The same name is used to register a case and to look up its median, for example
// embed/bare/threads:8, so main's figures depend on the two matching.
std::string name_of(char const* side, int threads) { return fmt::format("embed/{}/threads:{}", side, threads); }

void embedder(benchmark::State& state, int threads)
{
    // The model loads here, before the loop, so only embed_batch over every batch is timed.
    auto loaded = pipeline::Embedder::create(model_folder(), threads);
    if (!loaded) {
        state.SkipWithError(loaded.error().display().c_str());
        return;
    }
    for (auto _ : state) {
        for (auto const& texts : batches())
            benchmark::DoNotOptimize((*loaded)->embed_batch(texts));
    }
    // An iteration-invariant rate: 64 messages times the iterations, divided by the time.
    state.counters["messages/s"] = benchmark::Counter(double(kMessages), benchmark::Counter::kIsIterationInvariantRate);
}

// ONNX Runtime's C API with nothing of ours in between; any failure skips the case.
class BareRuntime {
public:
    // Creates the env, memory info, options and session in that order. The || chain stops at the
    // first failure, leaving m_error set and the later handles null.
    explicit BareRuntime(int threads)
    {
        abi::ApiBase const* base = OrtGetApiBase();
        // A null base or API leaves m_api null, which also makes the destructor do nothing.
        m_api = base ? base->GetApi(abi::kApiVersion) : nullptr;
        if (!m_api) {
            m_error = "no ONNX Runtime API of version 23";
            return;
        }
        // Discards every log message the runtime sends.
        auto quiet = [](void*, abi::LoggingLevel, char const*, char const*, char const*, char const*) { };
        // Inter-op threads are fixed at 1; only the intra-op count varies between cases.
        if (!check(m_api->CreateEnvWithCustomLogger(quiet, nullptr, abi::Warning, "bench", &m_env))
            || !check(m_api->CreateCpuMemoryInfo(abi::ArenaAllocator, abi::MemTypeDefault, &m_memory))
            || !check(m_api->CreateSessionOptions(&m_options)) || !check(m_api->SetIntraOpNumThreads(m_options, threads))
            || !check(m_api->SetInterOpNumThreads(m_options, 1))
            || !check(m_api->CreateSession(m_env, (model_folder() / "model.onnx").c_str(), m_options, &m_session)))
            return;
    }

    // Releases handles in reverse order of creation and skips any that were never created.
    ~BareRuntime()
    {
        if (!m_api)
            return;
        if (m_session)
            m_api->ReleaseSession(m_session);
        if (m_options)
            m_api->ReleaseSessionOptions(m_options);
        if (m_memory)
            m_api->ReleaseMemoryInfo(m_memory);
        if (m_env)
            m_api->ReleaseEnv(m_env);
    }

    // Copying is deleted because two copies would release the same handles twice.
    BareRuntime(BareRuntime const&) = delete;
    BareRuntime& operator=(BareRuntime const&) = delete;

    // Empty unless a step failed; bare() reads it to decide whether to skip the case.
    std::string const& error() const { return m_error; }

    // Wraps the prepared buffers (no copy) and runs the model once.
    bool run(Batch const& batch)
    {
        // One shape serves all three inputs, since ids, mask and types have the same length.
        std::int64_t const shape[] = { batch.rows, batch.seq };
        // The C API takes non-const pointers, hence the casts.
        std::int64_t* buffers[] = { const_cast<std::int64_t*>(batch.ids.data()), const_cast<std::int64_t*>(batch.mask.data()),
            const_cast<std::int64_t*>(batch.types.data()) };
        char const* const names[] = { "input_ids", "attention_mask", "token_type_ids" };
        char const* const output_name = "last_hidden_state";
        // Zero-initialised so the cleanup below releases only tensors that were actually created.
        abi::Value* values[3] = {};
        bool ok = true;
        // Wraps each buffer with the byte length ids.size() × 8. The loop stops at the first
        // failed wrap.
        for (int i = 0; i < 3 && ok; ++i)
            ok = check(m_api->CreateTensorWithDataAsOrtValue(m_memory, buffers[i], batch.ids.size() * sizeof(std::int64_t), shape,
                2, abi::Int64, &values[i]));
        // The runtime allocates the output. It is released at once, since only the run is being
        // measured.
        abi::Value* output = nullptr;
        if (ok)
            ok = check(m_api->Run(m_session, nullptr, names, values, 3, &output_name, 1, &output));
        if (output)
            m_api->ReleaseValue(output);
        // Cleanup runs on success and failure alike, before ok is returned.
        for (auto* value : values) {
            if (value)
                m_api->ReleaseValue(value);
        }
        return ok;
    }

private:
    // A null status means success. Otherwise the message goes into m_error, the status is released
    // and false is returned.
    bool check(abi::Status* status)
    {
        if (!status)
            return true;
        m_error = m_api->GetErrorMessage(status);
        m_api->ReleaseStatus(status);
        return false;
    }

    // Every handle starts null so the destructor can tell which ones exist.
    abi::Api const* m_api = nullptr;
    abi::Env* m_env = nullptr;
    abi::MemoryInfo* m_memory = nullptr;
    abi::SessionOptions* m_options = nullptr;
    abi::Session* m_session = nullptr;
    std::string m_error;
};

// Times only the runs; tokenizing and session creation happen before the loop.
void bare(benchmark::State& state, int threads)
{
    // Forces the one-time tokenizing here; otherwise its first call would fall inside the timed
    // loop.
    tokenized();
    BareRuntime runtime(threads);
    if (!runtime.error().empty()) {
        state.SkipWithError(runtime.error().c_str());
        return;
    }
    for (auto _ : state) {
        for (auto const& batch : tokenized()) {
            // A failed run ends the case with the runtime's message.
            if (!runtime.run(batch)) {
                state.SkipWithError(runtime.error().c_str());
                return;
            }
        }
    }
    state.counters["messages/s"] = benchmark::Counter(double(kMessages), benchmark::Counter::kIsIterationInvariantRate);
}

// Receives the command's events and drops them, so reporting adds nothing to the timing.
struct NullSink final : app::EventSink {
    void emit(std::string_view, std::string) override { }
};

void embed_emails(benchmark::State& state)
{
    // Builds the application context the command needs, with a default configuration and a
    // two-thread blocking pool.
    app::AppState app_state { app::config::AppConfig {} };
    app::BlockingPool blocking { 2 };
    NullSink sink;
    app::EndpointOverrides endpoints;
    app::Context context { app_state, blocking, sink, endpoints };
    // The command works on the deduplicated emails held in the app state. They are loaded once and
    // kept across iterations.
    app_state.deduped_emails.replace(corpus());
    if (auto warm = cmd::embed_emails(context); !warm) { // loads the model once
        state.SkipWithError(warm.error().display().c_str());
        return;
    }
    // Each iteration reruns the full command. DoNotOptimize keeps the call from being dropped.
    for (auto _ : state)
        benchmark::DoNotOptimize(cmd::embed_emails(context));
    state.counters["messages/s"] = benchmark::Counter(double(kMessages), benchmark::Counter::kIsIterationInvariantRate);
}

void tokenizing(benchmark::State& state)
{
    // Built outside the loop, so only encode_batch is timed.
    Tokenizer tokenizer = embedding_tokenizer();
    for (auto _ : state) {
        for (auto const& texts : batches())
            benchmark::DoNotOptimize(tokenizer.encode_batch(texts));
    }
}

// Builds the three named inputs with the same names and shapes that BareRuntime::run passes.
std::vector<NamedInput> inputs_of(Batch const& batch)
{
    std::vector<NamedInput> inputs;
    std::vector<std::int64_t> shape { batch.rows, batch.seq };
    inputs.push_back({ "input_ids", *Tensor::int64(batch.ids, shape) });
    inputs.push_back({ "attention_mask", *Tensor::int64(batch.mask, shape) });
    inputs.push_back({ "token_type_ids", *Tensor::int64(batch.types, shape) });
    return inputs;
}

void tensor_building(benchmark::State& state)
{
    // As in bare(), the tokenizing happens once before the timed loop.
    tokenized();
    for (auto _ : state) {
        for (auto const& batch : tokenized())
            benchmark::DoNotOptimize(inputs_of(batch));
    }
}

// Times mean_pool alone: the model runs once on every batch before the loop, and the outputs are
// kept.
void pooling(benchmark::State& state)
{
    auto options = SessionOptions::create(8);
    auto session = Session::open(model_folder() / "model.onnx", *options);
    std::vector<FloatTensor> outputs;
    for (auto const& batch : tokenized())
        outputs.push_back(*session->run(inputs_of(batch))->to_float32());
    for (auto _ : state) {
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            auto const& b = tokenized()[i];
            auto const& o = outputs[i];
            // o.shape[2] is the last dimension of the output tensor.
            benchmark::DoNotOptimize(pipeline::mean_pool(o.data, b.mask, std::size_t(b.rows), std::size_t(b.seq), std::size_t(o.shape[2])));
        }
    }
}

// The five full-path cases take one iteration per repetition. The stage cases run at least 0.2 s
// of iterations for each of three repetitions, since a single call of theirs is short.
void register_cases()
{
    // One iteration a repetition: a single-thread pass is seconds long already.
    for (int threads : kThreadCounts) {
        benchmark::RegisterBenchmark(name_of("embedder", threads).c_str(), embedder, threads)
            ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();
        benchmark::RegisterBenchmark(name_of("bare", threads).c_str(), bare, threads)
            ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();
    }
    benchmark::RegisterBenchmark("embed/embed_emails", embed_emails)
        ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();
    benchmark::RegisterBenchmark("embed/tokenizing", tokenizing)->Unit(benchmark::kMillisecond)->MinTime(0.2)->Repetitions(3)->UseRealTime();
    benchmark::RegisterBenchmark("embed/tensor_building", tensor_building)
        ->Unit(benchmark::kMillisecond)->MinTime(0.2)->Repetitions(3)->UseRealTime();
    benchmark::RegisterBenchmark("embed/pooling", pooling)->Unit(benchmark::kMillisecond)->MinTime(0.2)->Repetitions(3)->UseRealTime();
}

// Prints the 1, 5 and 15 minute load averages, but only when getloadavg returns all three.
void print_load(char const* when)
{
    double load[3] = {};
    if (getloadavg(load, 3) == 3)
        std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

}

int main(int argc, char** argv)
{
    // A false result ends the program with status 1 before any model is generated.
    if (!bench::initialize_interleaved(argc, argv))
        return 1;
    // Generates the model and sets XDG_DATA_HOME before any case is registered or run.
    data_home();
    register_cases();
    print_load("before");
    // Collects the results; m[name] then gives a case's median time in milliseconds.
    bench::MedianTimes m;
    benchmark::RunSpecifiedBenchmarks(&m);
    print_load("after");

    bench::Ceiling const ceiling = bench::machine_ceiling();
    double const flops = model_flops();
    // Counts padded token positions as rows × seq summed over batches, to set against
    // real_tokens(), which leaves padding out.
    std::size_t padded = 0;
    for (auto const& b : tokenized())
        padded += std::size_t(b.rows * b.seq);
    std::printf("%zu messages in batches of %zu: %zu tokens, %zu with padding; model %.1f GFLOP a pass\n", kMessages,
        cmd::kEmbedBatchSize, real_tokens(), padded, flops / 1e9);
    std::printf("ceiling a core: %s\n", ceiling.describe(1).c_str());
    for (int threads : kThreadCounts) {
        double const ours = m[name_of("embedder", threads)], runtime = m[name_of("bare", threads)]; // milliseconds
        // A line is printed only for thread counts where both medians are positive.
        if (ours <= 0 || runtime <= 0)
            continue;
        std::printf("%d thread%s: embedder %.0f ms, bare %.0f ms, embedder / bare = %.3f", threads, threads == 1 ? "" : "s", ours,
            runtime, ours / runtime);
        // mhz is 0 when /proc/cpuinfo gives no clock, and the nominal share is then left out.
        if (ceiling.mhz > 0) {
            // The nominal peak for this many threads: the per-core ceiling times the thread count.
            double const peak = ceiling.per_core() * threads;
            // The achieved rate is FLOPs per pass over seconds. For example, 100 GFLOP in 2000 ms
            // is 50 GFLOP/s, which against a 200 GFLOP/s peak prints 25%.
            std::printf("; bare reaches %.1f%% of the ceiling (%.1f of %.1f GFLOP/s), the embedder %.1f%%", 100 * flops / (runtime / 1e3) / peak,
                flops / (runtime / 1e3) / 1e9, peak / 1e9, 100 * flops / (ours / 1e3) / peak);
        }
        // measured_peak returns 0 without AVX2 and FMA, and the measured share is then left out.
        if (double const measured = bench::measured_peak(threads); measured > 0) {
            std::printf("; of the measured FMA peak (%.1f GFLOP/s) bare %.1f%%, the embedder %.1f%%", measured / 1e9,
                100 * flops / (runtime / 1e3) / measured, 100 * flops / (ours / 1e3) / measured);
        }
        std::printf("\n");
    }
    // Each stage's share is its median over the command's median. The shares need not sum to 100%
    // because the model run itself is not listed.
    if (double const whole = m["embed/embed_emails"]; whole > 0) {
        std::printf("embed_emails (one thread per CPU) %.0f ms; share: tokenizing %.2f%%, tensor building %.2f%%, pooling %.2f%%\n",
            whole, 100 * m["embed/tokenizing"] / whole, 100 * m["embed/tensor_building"] / whole, 100 * m["embed/pooling"] / whole);
    }
    // Deletes the temporary home, generated model included, once every report has been printed.
    fs::remove_all(data_home());
    benchmark::Shutdown();
}
