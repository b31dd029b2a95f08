// Where the time of a model run goes, for the two models of the building run shaped as
// tools/gen_models.py writes them (the graphs of PyTorch's export of distilbert-NER and of
// all-MiniLM-L6-v2, random weights). For each model, on a batch shaped as the pass or the
// embedder forms them:
//   - the operators of the graph as ONNX Runtime rewrites it (its optimized-model output), so
//     the fusions that apply (Attention, SkipLayerNormalization, Gelu/BiasGelu, ...) show, as
//     exported and after our rewrite of masked fills;
//   - the run time at each graph optimisation level and with the pool's spinning on and off,
//     taking turns, medians;
//   - ONNX Runtime's own profile of the runs (enable_profiling): time per operator kind and its
//     share, and the model's FLOP/s against the CPU's ceiling.
//   - half the batch each on two threads at once, against the whole batch in one run.
//   VESTRIEL_BENCH_ROUNDS: timed runs per setting (default 3)
//   VESTRIEL_BENCH_MODEL: "ner" or "embedder" for one of them only

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/onnx/session.hpp"

#include "flop_ceiling.hpp"
#include "timing.hpp"

namespace {

namespace fs = std::filesystem;
using namespace platform::onnx;

struct Model {
    std::string name;
    char const* flag;
    bool types;
    bench::EncoderShape shape;
    std::int64_t vocab;
    std::int64_t rows;
    std::int64_t seq;
};

int threads() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

std::vector<NamedInput> batch(Model const& model)
{
    std::mt19937 random(5);
    std::size_t const n = static_cast<std::size_t>(model.rows * model.seq);
    std::vector<std::int64_t> ids(n);
    for (auto& id : ids)
        id = 1000 + static_cast<std::int64_t>(random() % static_cast<std::uint32_t>(model.vocab - 1000));
    // The last row a fifth shorter, as the rows of a batch are.
    std::vector<std::int64_t> mask(n, 1);
    for (std::int64_t t = model.seq * 4 / 5; t < model.seq; ++t)
        mask[static_cast<std::size_t>((model.rows - 1) * model.seq + t)] = 0;
    std::vector<std::int64_t> const shape { model.rows, model.seq };
    std::vector<NamedInput> inputs;
    inputs.push_back({ "input_ids", *Tensor::int64(std::move(ids), shape) });
    inputs.push_back({ "attention_mask", *Tensor::int64(std::move(mask), shape) });
    if (model.types)
        inputs.push_back({ "token_type_ids", *Tensor::int64(std::vector<std::int64_t>(n, 0), shape) });
    return inputs;
}

enum class Fills { Added, AsExported };

// As the pass opens its model: from the file's bytes, so with our rewrite of masked fills
// unless `fills` keeps them.
Session open(fs::path const& file, SessionOptions::Optimization level, bool spinning, Fills fills = Fills::Added,
    fs::path const& optimized = {}, fs::path const& profile = {})
{
    auto options = SessionOptions::create(threads());
    if (fills == Fills::AsExported)
        options->keep_masked_fills();
    (void)options->set_optimization(level);
    (void)options->set_config("session.intra_op.allow_spinning", spinning ? "1" : "0");
    if (!optimized.empty())
        (void)options->write_optimized_model(optimized);
    if (!profile.empty())
        (void)options->enable_profiling(profile);
    std::ifstream in(file, std::ios::binary);
    std::string const bytes { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    auto session = Session::from_bytes(bytes, *options);
    if (!session) {
        std::fprintf(stderr, "cannot open %s: %s\n", file.c_str(), session.error().c_str());
        std::exit(1);
    }
    return std::move(*session);
}

double seconds_of_run(Session const& session, std::vector<NamedInput> const& inputs)
{
    auto const start = std::chrono::steady_clock::now();
    auto output = session.run(inputs);
    if (!output) {
        std::fprintf(stderr, "run failed: %s\n", output.error().c_str());
        std::exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Operator kinds of a model file and how many nodes of each (through Debian's python3-onnx).
std::string operator_counts(fs::path const& file)
{
    std::string command = fmt::format("/usr/bin/python3 -c \"import collections, onnx; m = onnx.load('{}', load_external_data=False); "
                                      "c = collections.Counter(n.op_type for n in m.graph.node); "
                                      "print(', '.join(f'{{k}} {{v}}' for k, v in sorted(c.items(), key=lambda i: -i[1])))\"",
        file.string());
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        pclose(pipe);
    }
    return out.empty() ? "(cannot read)\n" : out;
}

void profile_model(Model const& model, fs::path const& folder, std::size_t rounds)
{
    fs::path const file = folder / (model.name + ".onnx");
    std::string command = fmt::format("/usr/bin/python3 '{}' {} '{}'",
        (fs::path(VESTRIEL_SOURCE_DIR) / "tools" / "gen_models.py").string(), model.flag, file.string());
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "cannot generate the model (needs Debian python3-onnx)\n");
        std::exit(1);
    }
    auto const inputs = batch(model);
    double const flops = model.shape.flops(double(model.rows), double(model.seq));
    std::printf("\n== %s, a batch of %lld x %lld tokens (%.1f GFLOP), %d intra-op threads\n", model.name.c_str(),
        static_cast<long long>(model.rows), static_cast<long long>(model.seq), flops / 1e9, threads());
    std::printf("exported graph:  %s", operator_counts(file).c_str());
    fs::path const optimized = folder / (model.name + ".optimized.onnx");
    open(file, SessionOptions::Optimization::All, true, Fills::AsExported, optimized);
    std::printf("as the runtime runs it (all optimisations): %s", operator_counts(optimized).c_str());
    open(file, SessionOptions::Optimization::All, true, Fills::Added, optimized);
    std::printf("the same after our rewrite of masked fills: %s", operator_counts(optimized).c_str());

    using Level = SessionOptions::Optimization;
    struct Setting {
        std::string name;
        Level level;
        bool spinning;
        Fills fills;
    };
    // Ours: masked fills added, all optimisations (the runtime's default), no spinning; the
    // runtime spins by default.
    std::vector<Setting> const settings { { "basic, no spinning", Level::Basic, false, Fills::Added },
        { "extended, no spinning", Level::Extended, false, Fills::Added },
        { "all, no spinning, fills as exported", Level::All, false, Fills::AsExported },
        { "all, no spinning (ours)", Level::All, false, Fills::Added }, { "all, spinning", Level::All, true, Fills::Added } };
    std::size_t const ours = 3;
    std::vector<Session> sessions;
    for (auto const& setting : settings) {
        sessions.push_back(open(file, setting.level, setting.spinning, setting.fills));
        seconds_of_run(sessions.back(), inputs); // warm-up
    }
    std::vector<std::vector<double>> times(settings.size());
    for (std::size_t round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < settings.size(); ++i)
            times[i].push_back(seconds_of_run(sessions[i], inputs));
    }
    bench::Ceiling const ceiling = bench::machine_ceiling();
    double const peak = ceiling.per_core() * threads();
    for (std::size_t i = 0; i < settings.size(); ++i) {
        double const t = bench::median(times[i]);
        std::printf("  %-36s %8.1f ms a run, %7.1f GFLOP/s, %5.1f%% of the ceiling\n", settings[i].name.c_str(), 1e3 * t,
            flops / t / 1e9, 100 * flops / t / peak);
    }
    // The same tokens cut into batches of other shapes (our settings).
    std::vector<Model> shapes;
    for (std::int64_t rows = 1; rows < model.rows; rows *= 4)
        shapes.push_back({ model.name, model.flag, model.types, model.shape, model.vocab, rows, model.seq });
    shapes.push_back({ model.name, model.flag, model.types, model.shape, model.vocab, model.rows * 2, model.seq / 2 });
    shapes.push_back({ model.name, model.flag, model.types, model.shape, model.vocab, model.rows * 4, model.seq / 4 });
    std::vector<std::vector<NamedInput>> shaped;
    for (auto const& other : shapes) {
        shaped.push_back(batch(other));
        seconds_of_run(sessions[ours], shaped.back());
    }
    std::vector<std::vector<double>> shape_times(shapes.size());
    for (std::size_t round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < shapes.size(); ++i)
            shape_times[i].push_back(seconds_of_run(sessions[ours], shaped[i]));
    }
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        double const t = bench::median(shape_times[i]);
        double const tokens = double(shapes[i].rows * shapes[i].seq);
        double const work = shapes[i].shape.flops(double(shapes[i].rows), double(shapes[i].seq));
        std::printf("  batch %3lld x %3lld: %8.1f ms a run, %6.3f ms a token, %7.1f GFLOP/s\n", static_cast<long long>(shapes[i].rows),
            static_cast<long long>(shapes[i].seq), 1e3 * t, 1e3 * t / tokens, work / t / 1e9);
    }
    // Half the batch each on two threads at once, against the whole batch on one: whether
    // the steps the runtime runs on one thread leave cores that a second run can use.
    {
        Model half = model;
        half.rows = model.rows / 2;
        auto const half_inputs = batch(half);
        std::vector<double> one, two;
        for (std::size_t round = 0; round < rounds; ++round) {
            one.push_back(seconds_of_run(sessions[ours], inputs));
            auto const start = std::chrono::steady_clock::now();
            std::thread other([&] { seconds_of_run(sessions[ours], half_inputs); });
            seconds_of_run(sessions[ours], half_inputs);
            other.join();
            two.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        std::printf("  the batch in one run %.1f ms; as two halves run at once %.1f ms (one / two = %.2f)\n", 1e3 * bench::median(one),
            1e3 * bench::median(two), bench::median(one) / bench::median(two));
    }
    shaped.clear();
    sessions.clear();

    // The profile, with our settings.
    fs::path profile_file;
    {
        Session session = open(file, Level::All, false, Fills::Added, {}, folder / (model.name + "-profile"));
        for (std::size_t round = 0; round < 1 + rounds; ++round)
            seconds_of_run(session, inputs);
        profile_file = *session.end_profiling();
    }
    std::ifstream in(profile_file);
    auto events = nlohmann::json::parse(in, nullptr, false);
    std::map<std::string, double> by_kind;
    std::map<std::string, int> nodes;
    double total = 0;
    if (events.is_array()) {
        for (auto const& event : events) {
            if (event.value("cat", "") != "Node" || !event.value("name", "").ends_with("_kernel_time"))
                continue;
            std::string kind = event["args"].value("op_name", "?");
            double const micros = event.value("dur", 0.0);
            by_kind[kind] += micros;
            nodes[kind] += 1;
            total += micros;
        }
    }
    std::vector<std::pair<double, std::string>> sorted;
    for (auto const& [kind, micros] : by_kind)
        sorted.push_back({ micros, kind });
    std::ranges::sort(sorted, std::greater {});
    double const runs = double(1 + rounds);
    std::printf("  profile (%zu runs, warm-up included; kernel time per run and share of all kernels' time):\n", std::size_t(runs));
    for (auto const& [micros, kind] : sorted)
        std::printf("    %-28s %9.2f ms  %5.1f%%  (%d nodes a run)\n", kind.c_str(), micros / runs / 1e3, 100 * micros / total,
            int(nodes[kind] / runs));
    std::printf("    %-28s %9.2f ms\n", "all kernels", total / runs / 1e3);
    fs::remove(profile_file);
}

}

int main()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::size_t rounds = 3;
    if (char const* text = std::getenv("VESTRIEL_BENCH_ROUNDS"); text && std::atoi(text) > 0)
        rounds = static_cast<std::size_t>(std::atoi(text));
    fs::path const folder = fs::temp_directory_path() / fmt::format("vestriel-profile-bench-{}", ::getpid());
    fs::create_directories(folder);
    bench::Ceiling const ceiling = bench::machine_ceiling();
    std::printf("ceiling: %s; a loop of FMAs measures %.1f GFLOP/s now\n", ceiling.describe(threads()).c_str(),
        bench::measured_peak(threads()) / 1e9);
    // The named-entity pass runs four batches of 2,048 tokens at once; the embedder runs 32 texts of up to 256.
    char const* only = std::getenv("VESTRIEL_BENCH_MODEL");
    if (!only || std::string_view(only) == "ner")
        profile_model({ "distilbert-ner", "--bench-ner", false, { 6, 768, 3072 }, 28996, 16, 512 }, folder, rounds);
    if (!only || std::string_view(only) == "embedder")
        profile_model({ "minilm-l6", "--bench", true, { 6, 384, 1536 }, 30522, 32, 256 }, folder, rounds);
    fs::remove_all(folder);
}
