// Messages per second of scrub_emails with the NER switch on, on a distilbert-sized token
// classifier with random weights that tools/gen_models.py writes at start (never committed) and
// the cased WordPiece tokenizer of tests/fixtures, over the generated raw mail corpus (2 to
// 5 KB a message, so most bodies go through the chunked path). Beside it, in the same run:
// scrub_emails with the switch off (the rule-based scrub alone, the baseline), and the three
// stages of the named-entity pass alone over the same texts, cut as the pass cuts them:
//   tokenizing   the token count without truncation and the encodings the model sees;
//   model run    input tensors, the run, the scores read back;
//   replacement  label decoding, BIO merging, chunk offsets and overlaps, the name filter and
//                the replacement in the rule-scrubbed subject and body.
// The printout gives both rates, their ratio, each stage per message with its share of the
// three, and how much of the difference between the two scrub_emails runs the stages explain.
// Then the model's useful work (the FLOPs of every piece at its own length, no padding) as a
// share of the machine's ceiling on all cores (nominal, and as a loop of FMAs measures it): for the pass inside scrub_emails (its time taken
// as NER on minus rules only), which batches pieces of many messages, and for the model runs
// alone, one piece a run.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "commands/scrub.hpp"
#include "config.hpp"
#include "context.hpp"
#include "pipeline/model_download.hpp"
#include "pipeline/ner/model_pass.hpp"
#include "pipeline/scrubber/scrubber.hpp"
#include "platform/onnx/session.hpp"
#include "platform/text.hpp"
#include "platform/tokenizer/tokenizer.hpp"

#include "flop_ceiling.hpp"
#include "median_times.hpp"
#include "scrubber_corpus.hpp"

namespace {

namespace fs = std::filesystem;
using namespace platform::onnx;
using pipeline::Entity;
using pipeline::EntityKind;
using platform::tokenizer::Tokenizer;

// Enough messages that the pass fills batches across messages; a few seconds of model time a case.
constexpr std::size_t kMessages = 16;

// The model's shape, as tools/gen_models.py writes it (that of distilbert).
constexpr bench::EncoderShape kEncoder { .layers = 6, .hidden = 768, .intermediate = 3072 };

fs::path const& data_home()
{
    static fs::path const path = [] {
        fs::path home = fs::temp_directory_path() / ("vestriel-ner-bench-" + std::to_string(::getpid()));
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        fs::path folder = pipeline::NerModelManager::model_dir();
        fs::create_directories(folder);
        std::string command = "/usr/bin/python3 '" + (fs::path(VESTRIEL_SOURCE_DIR) / "tools" / "gen_models.py").string()
            + "' --bench-ner '" + (folder / "model.onnx").string() + "'";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "cannot generate the benchmark model (needs Debian python3-onnx)\n");
            fs::remove_all(home);
            std::exit(1);
        }
        fs::path tokenizer = fs::path(VESTRIEL_SOURCE_DIR) / "tests" / "fixtures" / "tokenizers" / "bert-base-NER" / "tokenizer.json";
        if (!fs::exists(tokenizer)) {
            std::fprintf(stderr, "no reference tokenizer at %s\n", tokenizer.c_str());
            fs::remove_all(home);
            std::exit(1);
        }
        fs::create_symlink(fs::canonical(tokenizer), folder / "tokenizer.json");
        return home;
    }();
    return path;
}

fs::path model_folder()
{
    data_home();
    return pipeline::NerModelManager::model_dir();
}

std::vector<pipeline::RawEmail> const& corpus()
{
    static auto const emails = bench_corpus::generate(kMessages, 31);
    return emails;
}

// The rule-based result the named-entity pass starts from.
std::vector<pipeline::ScrubbedEmail> const& rule_scrubbed()
{
    static auto const emails = [] {
        auto scrubber = pipeline::scrubber::PiiScrubber::create();
        std::vector<pipeline::ScrubbedEmail> out;
        for (auto const& raw : corpus())
            out.push_back(*scrubber->scrub(raw));
        return out;
    }();
    return emails;
}

// The tokenizer and thread count exactly as the scrubber sets them up.
platform::tokenizer::Truncation ner_truncation()
{
    return { .max_length = pipeline::kNerTokenLimit, .stride = 0,
        .strategy = platform::tokenizer::TruncationStrategy::LongestFirst, .direction = platform::tokenizer::Direction::Right };
}

Tokenizer ner_tokenizer()
{
    auto tokenizer = Tokenizer::from_file(model_folder() / "tokenizer.json");
    (void)tokenizer->set_truncation(ner_truncation());
    return *tokenizer;
}

// As many intra-op threads as the pass gives its session.
int ner_threads() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

// One session for the stage timings: the scores computed once for replacement are also its
// warm-up over every input shape, as the command's cached scrubber is warmed below.
Session const& ner_session()
{
    static Session const session = [] {
        auto options = SessionOptions::create(ner_threads());
        return *Session::open(model_folder() / "model.onnx", *options);
    }();
    return session;
}

// One raw subject or body, and the pieces the model sees of it: the whole text up to the
// token limit, else its chunks.
struct Piece {
    std::size_t start = 0;
    std::size_t end = 0;
    platform::tokenizer::Encoding encoding;
    FloatTensor scores;
};

struct Text {
    std::size_t email = 0;
    bool body = false;
    std::string_view raw;
    bool chunked = false;
    std::vector<Piece> pieces;
};

std::vector<NamedInput> inputs_of(platform::tokenizer::Encoding const& encoding)
{
    std::vector<std::int64_t> shape { 1, static_cast<std::int64_t>(encoding.size()) };
    std::vector<NamedInput> inputs;
    inputs.push_back({ "input_ids", *Tensor::int64({ encoding.ids.begin(), encoding.ids.end() }, shape) });
    inputs.push_back({ "attention_mask", *Tensor::int64({ encoding.attention_mask.begin(), encoding.attention_mask.end() }, shape) });
    return inputs;
}

std::vector<Text> const& texts()
{
    static auto const value = [] {
        Tokenizer tokenizer = ner_tokenizer();
        Session const& session = ner_session();
        std::vector<Text> out;
        for (std::size_t i = 0; i < corpus().size(); ++i) {
            for (bool body : { false, true }) {
                Text text { i, body, body ? corpus()[i].body : corpus()[i].subject, false, {} };
                if (text.raw.empty())
                    continue;
                tokenizer.no_truncation();
                auto const whole = *tokenizer.encode(text.raw);
                (void)tokenizer.set_truncation(ner_truncation());
                text.chunked = whole.size() > pipeline::kNerTokenLimit;
                if (text.chunked) {
                    for (auto const& chunk : pipeline::ner::split_chunks(text.raw, whole))
                        text.pieces.push_back({ chunk.start, chunk.end, {}, {} });
                } else {
                    text.pieces.push_back({ 0, text.raw.size(), {}, {} });
                }
                for (auto& piece : text.pieces) {
                    piece.encoding = *tokenizer.encode(text.raw.substr(piece.start, piece.end - piece.start));
                    piece.scores = *session.run(inputs_of(piece.encoding))->to_float32();
                }
                out.push_back(std::move(text));
            }
        }
        return out;
    }();
    return value;
}

struct NullSink final : app::EventSink {
    void emit(std::string_view, std::string) override { }
};

void scrub_emails(benchmark::State& state, bool ner_enabled)
{
    app::AppState app_state { app::config::AppConfig {} };
    app::BlockingPool blocking { 2 };
    NullSink sink;
    app::EndpointOverrides endpoints;
    app::Context context { app_state, blocking, sink, endpoints };
    (void)cmd::update_settings(context, ner_enabled);
    // Loads the model, which then stays cached for the timed runs, and runs it once over
    // every input shape of the corpus.
    app_state.raw_emails.replace(corpus());
    if (auto warm = cmd::scrub_emails(context); !warm) {
        state.SkipWithError(warm.error().display().c_str());
        return;
    }
    if (ner_enabled && *app_state.cached_ner_scrubber.lock() == nullptr) {
        state.SkipWithError("the named-entity model did not load");
        return;
    }
    std::size_t ner_records = 0;
    for (auto _ : state) {
        auto reply = cmd::scrub_emails(context);
        benchmark::DoNotOptimize(reply);
        auto scrubbed = app_state.scrubbed_emails.copy();
        ner_records = 0;
        for (auto const& email : scrubbed)
            ner_records += std::ranges::count_if(email.pii_replacements, [](auto const& r) { return r.category.starts_with("NER_"); });
        benchmark::DoNotOptimize(scrubbed);
    }
    state.counters["messages/s"] = benchmark::Counter(double(kMessages), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["NER records"] = double(ner_records);
}

void scrub_with_ner(benchmark::State& state) { scrub_emails(state, true); }
void scrub_rules_only(benchmark::State& state) { scrub_emails(state, false); }

void tokenizing(benchmark::State& state)
{
    Tokenizer tokenizer = ner_tokenizer();
    texts();
    for (auto _ : state) {
        for (auto const& text : texts()) {
            tokenizer.no_truncation();
            benchmark::DoNotOptimize(tokenizer.encode(text.raw));
            (void)tokenizer.set_truncation(ner_truncation());
            for (auto const& piece : text.pieces)
                benchmark::DoNotOptimize(tokenizer.encode(text.raw.substr(piece.start, piece.end - piece.start)));
        }
    }
}

void model_run(benchmark::State& state)
{
    Session const& session = ner_session();
    texts();
    for (auto _ : state) {
        for (auto const& text : texts()) {
            for (auto const& piece : text.pieces)
                benchmark::DoNotOptimize(session.run(inputs_of(piece.encoding))->to_float32());
        }
    }
}

// As the pass does it after the model: entities per piece, shifted and de-overlapped for a
// chunked text, person and organisation names of two bytes or more, replaced by text.
void replace_in(Text const& text, pipeline::ScrubbedEmail& email)
{
    std::vector<Entity> all;
    for (auto const& piece : text.pieces) {
        auto const& encoding = piece.encoding;
        auto labels = *pipeline::ner::decode_labels(piece.scores.data, piece.scores.shape, encoding.size());
        std::vector<pipeline::ner::TokenRange> ranges;
        ranges.reserve(encoding.size());
        for (auto const& offset : encoding.offsets)
            ranges.push_back({ offset.start, offset.end });
        auto const slice = text.raw.substr(piece.start, piece.end - piece.start);
        for (auto& entity : pipeline::ner::merge_entities(slice, labels, ranges)) {
            if (text.chunked) {
                entity.start += piece.start;
                entity.end += piece.start;
                entity.text = std::string(text.raw.substr(entity.start, entity.end - entity.start));
            }
            all.push_back(std::move(entity));
        }
    }
    if (text.chunked) {
        std::ranges::stable_sort(all, [](Entity const& a, Entity const& b) { return a.start != b.start ? a.start < b.start : a.end > b.end; });
        std::vector<Entity> kept;
        for (auto& entity : all) {
            if (kept.empty() || entity.start >= kept.back().end)
                kept.push_back(std::move(entity));
        }
        all = std::move(kept);
    }
    std::erase_if(all, [&](Entity const& entity) {
        return (entity.kind != EntityKind::Person && entity.kind != EntityKind::Organization) || entity.start >= text.raw.size()
            || entity.end > text.raw.size() || platform::text::trim(entity.text).size() < 2;
    });
    auto& target = text.body ? email.body_scrubbed : email.subject_scrubbed;
    pipeline::NerScrubber::apply_entities_by_text(target, all, email.pii_replacements);
}

void replacement(benchmark::State& state)
{
    texts();
    rule_scrubbed();
    std::size_t records = 0;
    for (auto _ : state) {
        auto emails = rule_scrubbed();
        for (auto const& text : texts())
            replace_in(text, emails[text.email]);
        for (auto const& email : emails)
            records += email.pii_replacements.size();
        benchmark::DoNotOptimize(emails);
    }
    benchmark::DoNotOptimize(records);
}

// The copy of the rule-scrubbed list that replacement starts from each time, to subtract.
void list_copy(benchmark::State& state)
{
    rule_scrubbed();
    for (auto _ : state) {
        auto emails = rule_scrubbed();
        benchmark::DoNotOptimize(emails);
    }
}

// Repetitions in random interleaving, and their medians: the model's threads feel every other
// load of the machine, and interleaving spreads it over the cases.
BENCHMARK(scrub_with_ner)->Name("ner/scrub_emails_ner_on")->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(3)->UseRealTime();
BENCHMARK(scrub_rules_only)->Name("ner/scrub_emails_rules_only")->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(3)->UseRealTime();
BENCHMARK(tokenizing)->Name("ner/tokenizing")->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(3)->UseRealTime();
BENCHMARK(model_run)->Name("ner/model_run")->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(3)->UseRealTime();
BENCHMARK(replacement)->Name("ner/replacement")->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(3)->UseRealTime();
BENCHMARK(list_copy)->Name("ner/list_copy")->Unit(benchmark::kMillisecond)->MinTime(0.1)->Repetitions(3)->UseRealTime();

}

int main(int argc, char** argv)
{
    if (!bench::initialize_interleaved(argc, argv))
        return 1;
    data_home();
    std::size_t runs = 0, tokens = 0, chunked = 0;
    double flops = 0;
    for (auto const& text : texts()) {
        runs += text.pieces.size();
        chunked += text.chunked;
        for (auto const& piece : text.pieces) {
            tokens += piece.encoding.size();
            flops += kEncoder.flops(1, double(piece.encoding.size()));
        }
    }
    std::printf("%zu messages: %zu texts (%zu chunked), %zu model runs, %zu tokens; %d intra-op threads\n", kMessages,
        texts().size(), chunked, runs, tokens, ner_threads());
    bench::MedianTimes t;
    benchmark::RunSpecifiedBenchmarks(&t);
    double const with_ner = t["ner/scrub_emails_ner_on"], rules = t["ner/scrub_emails_rules_only"];
    if (with_ner > 0 && rules > 0) {
        double const n = double(kMessages);
        double const tokenizing = t["ner/tokenizing"], model = t["ner/model_run"];
        double const replacing = std::max(0.0, t["ner/replacement"] - t["ner/list_copy"]);
        double const stages = tokenizing + model + replacing;
        auto share = [&](double part) { return 100.0 * part / stages; };
        std::printf("  scrub_emails, NER on:             %10.2f messages/s\n", 1000.0 * n / with_ner);
        std::printf("  scrub_emails, rules only (base):  %10.2f messages/s\n", 1000.0 * n / rules);
        std::printf("  NER on / rules only = %.1f (times the time of the rule-based scrub alone)\n", with_ner / rules);
        std::printf("  named-entity pass per message: tokenizing %.3f ms (%.2f%%), model run %.1f ms (%.2f%%), "
                    "replacement %.3f ms (%.2f%%)\n",
            tokenizing / n, share(tokenizing), model / n, share(model), replacing / n, share(replacing));
        std::printf("  the three stages timed alone / (NER on - rules only) = %.2f\n", stages / (with_ner - rules));
        bench::Ceiling const ceiling = bench::machine_ceiling();
        if (ceiling.mhz > 0 && with_ner > rules && model > 0) {
            double const peak = ceiling.per_core() * ner_threads();
            auto rate = [&](double milliseconds) { return flops / (milliseconds / 1e3); };
            std::printf("  model %.1f GFLOP a pass; ceiling %s\n", flops / 1e9, ceiling.describe(ner_threads()).c_str());
            std::printf("  the pass in scrub_emails reaches %.1f%% of the ceiling (%.1f GFLOP/s); the model runs alone, one piece "
                        "a run, %.1f%% (%.1f GFLOP/s)\n",
                100 * rate(with_ner - rules) / peak, rate(with_ner - rules) / 1e9, 100 * rate(model) / peak, rate(model) / 1e9);
            if (double const measured = bench::measured_peak(ner_threads()); measured > 0) {
                std::printf("  of the measured FMA peak on %d threads (%.1f GFLOP/s): the pass %.1f%%, the model runs alone %.1f%%\n",
                    ner_threads(), measured / 1e9, 100 * rate(with_ner - rules) / measured, 100 * rate(model) / measured);
            }
        }
    }
    fs::remove_all(data_home());
    benchmark::Shutdown();
}
