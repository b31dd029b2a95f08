// Messages per second of embed_emails on a MiniLM-shaped encoder with random weights that
// tools/gen_models.py writes at start (never committed), on the benchmark mail corpus, with
// the MiniLM tokenizer of tests/fixtures. Beside it, on the same batches of 32: a bare run
// loop (inputs prepared once, only the model runs) and each of the other stages alone, so
// the printout shows embed_emails over the bare loop (aim: at least 0.95) and the share of
// tokenizing, tensor building and pooling.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "commands/embed.hpp"
#include "config.hpp"
#include "context.hpp"
#include "pipeline/embedder.hpp"
#include "platform/onnx/session.hpp"
#include "platform/tokenizer/tokenizer.hpp"

#include "mail_corpus.hpp"
#include "median_times.hpp"

namespace {

namespace fs = std::filesystem;
using namespace platform::onnx;
using platform::tokenizer::Tokenizer;

constexpr std::size_t kMessages = 64;

fs::path const& data_home()
{
    static fs::path const path = [] {
        fs::path home = fs::temp_directory_path() / "vestriel-embed-bench";
        fs::path folder = home / "com.vestriel.app" / "models" / "minilm-l6-v2";
        fs::create_directories(folder);
        std::string command = "/usr/bin/python3 '" + (fs::path(VESTRIEL_SOURCE_DIR) / "tools" / "gen_models.py").string()
            + "' --bench '" + (folder / "model.onnx").string() + "'";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "cannot generate the benchmark model (needs Debian python3-onnx)\n");
            std::exit(1);
        }
        fs::copy_file(fs::path(VESTRIEL_SOURCE_DIR) / "tests" / "fixtures" / "tokenizers" / "all-MiniLM-L6-v2" / "tokenizer.json",
            folder / "tokenizer.json", fs::copy_options::overwrite_existing);
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        return home;
    }();
    return path;
}

fs::path model_folder() { return data_home() / "com.vestriel.app" / "models" / "minilm-l6-v2"; }

std::vector<pipeline::ScrubbedEmail> const& corpus()
{
    static auto const emails = bench_corpus::MailCorpus(14).generate(kMessages, 0.0);
    return emails;
}

std::vector<std::vector<std::string>> const& batches()
{
    static auto const value = [] {
        std::vector<std::vector<std::string>> out;
        for (std::size_t i = 0; i < corpus().size(); ++i) {
            if (i % cmd::kEmbedBatchSize == 0)
                out.emplace_back();
            out.back().push_back(cmd::analysis_text(corpus()[i]));
        }
        return out;
    }();
    return value;
}

// The tokenizer exactly as the embedder sets it up.
Tokenizer embedding_tokenizer()
{
    auto tokenizer = Tokenizer::from_file(model_folder() / "tokenizer.json");
    platform::tokenizer::Padding padding;
    tokenizer->set_padding(padding);
    platform::tokenizer::Truncation truncation;
    truncation.max_length = pipeline::kMaxEmbedTokens;
    (void)tokenizer->set_truncation(truncation);
    return *tokenizer;
}

struct Batch {
    std::vector<std::int64_t> ids, mask;
    std::int64_t rows = 0, seq = 0;
};

std::vector<Batch> const& tokenized()
{
    static auto const value = [] {
        Tokenizer tokenizer = embedding_tokenizer();
        std::vector<Batch> out;
        for (auto const& texts : batches()) {
            auto encodings = *tokenizer.encode_batch(texts);
            Batch batch;
            batch.rows = static_cast<std::int64_t>(encodings.size());
            batch.seq = static_cast<std::int64_t>(encodings.front().size());
            for (auto const& e : encodings) {
                batch.ids.insert(batch.ids.end(), e.ids.begin(), e.ids.end());
                batch.mask.insert(batch.mask.end(), e.attention_mask.begin(), e.attention_mask.end());
            }
            out.push_back(std::move(batch));
        }
        return out;
    }();
    return value;
}

int threads() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

std::vector<NamedInput> inputs_of(Batch const& batch)
{
    std::vector<NamedInput> inputs;
    std::vector<std::int64_t> shape { batch.rows, batch.seq };
    inputs.push_back({ "input_ids", *Tensor::int64(batch.ids, shape) });
    inputs.push_back({ "attention_mask", *Tensor::int64(batch.mask, shape) });
    inputs.push_back({ "token_type_ids", *Tensor::int64(std::vector<std::int64_t>(batch.ids.size(), 0), shape) });
    return inputs;
}

struct NullSink final : app::EventSink {
    void emit(std::string_view, std::string) override { }
};

void embed_emails(benchmark::State& state)
{
    data_home();
    app::AppState app_state { app::config::AppConfig {} };
    app::BlockingPool blocking { 2 };
    NullSink sink;
    app::EndpointOverrides endpoints;
    app::Context context { app_state, blocking, sink, endpoints };
    app_state.deduped_emails.replace(corpus());
    if (auto warm = cmd::embed_emails(context); !warm) { // loads the model once
        state.SkipWithError(warm.error().display().c_str());
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(cmd::embed_emails(context));
    state.counters["messages/s"] = benchmark::Counter(double(kMessages), benchmark::Counter::kIsIterationInvariantRate);
}

void bare_run(benchmark::State& state)
{
    auto options = SessionOptions::create(threads());
    auto session = Session::open(model_folder() / "model.onnx", *options);
    std::vector<std::vector<NamedInput>> prepared;
    for (auto const& batch : tokenized())
        prepared.push_back(inputs_of(batch));
    for (auto _ : state) {
        for (auto const& inputs : prepared)
            benchmark::DoNotOptimize(session->run(inputs));
    }
    state.counters["messages/s"] = benchmark::Counter(double(kMessages), benchmark::Counter::kIsIterationInvariantRate);
}

void tokenizing(benchmark::State& state)
{
    Tokenizer tokenizer = embedding_tokenizer();
    for (auto _ : state) {
        for (auto const& texts : batches())
            benchmark::DoNotOptimize(tokenizer.encode_batch(texts));
    }
}

void tensor_building(benchmark::State& state)
{
    tokenized();
    for (auto _ : state) {
        for (auto const& batch : tokenized())
            benchmark::DoNotOptimize(inputs_of(batch));
    }
}

void pooling(benchmark::State& state)
{
    auto options = SessionOptions::create(threads());
    auto session = Session::open(model_folder() / "model.onnx", *options);
    std::vector<FloatTensor> outputs;
    for (auto const& batch : tokenized())
        outputs.push_back(*session->run(inputs_of(batch))->to_float32());
    for (auto _ : state) {
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            auto const& b = tokenized()[i];
            auto const& o = outputs[i];
            benchmark::DoNotOptimize(pipeline::mean_pool(o.data, b.mask, std::size_t(b.rows), std::size_t(b.seq), std::size_t(o.shape[2])));
        }
    }
}

BENCHMARK(embed_emails)->Name("embed/embed_emails")->Unit(benchmark::kMillisecond)->MinTime(0.1)->Repetitions(3)->UseRealTime();
BENCHMARK(bare_run)->Name("embed/bare_run")->Unit(benchmark::kMillisecond)->MinTime(0.1)->Repetitions(3)->UseRealTime();
BENCHMARK(tokenizing)->Name("embed/tokenizing")->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(3)->UseRealTime();
BENCHMARK(tensor_building)->Name("embed/tensor_building")->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(3)->UseRealTime();
BENCHMARK(pooling)->Name("embed/pooling")->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(3)->UseRealTime();


}

int main(int argc, char** argv)
{
    if (!bench::initialize_interleaved(argc, argv))
        return 1;
    data_home();
    bench::MedianTimes m;
    benchmark::RunSpecifiedBenchmarks(&m);
    double const whole = m["embed/embed_emails"], bare = m["embed/bare_run"];
    if (whole > 0 && bare > 0) {
        std::printf("%zu messages in batches of %zu, %d intra-op threads\n", kMessages, cmd::kEmbedBatchSize, threads());
        std::printf("  bare run / embed_emails = %.3f (aim: at least 0.95)\n", bare / whole);
        std::printf("  share of embed_emails: tokenizing %.2f%%, tensor building %.2f%%, pooling %.2f%%, model (bare) %.2f%%\n",
            100 * m["embed/tokenizing"] / whole, 100 * m["embed/tensor_building"] / whole, 100 * m["embed/pooling"] / whole,
            100 * bare / whole);
    }
    fs::remove_all(data_home());
    benchmark::Shutdown();
}
