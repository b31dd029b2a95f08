// Our tokenizer against the reference implementation (@anush008/tokenizers, run through node
// in the same run) on the same file and corpus: one text per call on one thread, and 32 texts
// per call on the data-parallel pool, both with the embedder's settings (truncation 256,
// padding to the longest of the batch). Prints MB/s, tokens/s and our/reference ratios.
// The reference needs `(cd tools/tokenizer_reference && npm ci)`; without it only our figures print.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "platform/parallel.hpp"
#include "platform/tokenizer/tokenizer.hpp"

namespace {

using platform::tokenizer::Tokenizer;

std::filesystem::path const kSource = VESTRIEL_SOURCE_DIR;
std::filesystem::path const kTokenizer = kSource / "tests" / "fixtures" / "tokenizers" / "all-MiniLM-L6-v2" / "tokenizer.json";

// Mail-like texts of 200 to 3,000 bytes: mostly English, some accents, CJK and emoji.
std::vector<std::string> const& corpus()
{
    static std::vector<std::string> const texts = [] {
        std::vector<std::string> words { "the", "meeting", "is", "moved", "to", "Thursday", "please", "review", "attached",
            "invoice", "quarterly", "numbers", "regards", "thanks", "for", "your", "help", "with", "project", "deadline",
            "café", "résumé", "Zürich", "naïve", "東京", "会议", "😀", "don't", "e-mail", "3.14", "2024-05-01", "(see", "below)",
            "Hi", "Best,", "unbelievably", "internationalization", "O'Neil", "re:", "FW:", "https://example.com/a?b=c" };
        std::mt19937 random(42);
        std::vector<std::string> out;
        std::size_t total = 0;
        while (total < 3'000'000) {
            std::size_t length = 200 + random() % 2800;
            std::string text;
            while (text.size() < length) {
                text += words[random() % words.size()];
                text += random() % 12 == 0 ? "\n" : " ";
            }
            total += text.size();
            out.push_back(std::move(text));
        }
        return out;
    }();
    return texts;
}

std::size_t corpus_bytes()
{
    std::size_t bytes = 0;
    for (auto const& text : corpus())
        bytes += text.size();
    return bytes;
}

Tokenizer const& tokenizer()
{
    static Tokenizer const loaded = [] {
        auto t = Tokenizer::from_file(kTokenizer);
        if (!t) {
            std::fprintf(stderr, "cannot load %s: %s\n", kTokenizer.c_str(), t.error().c_str());
            std::exit(1);
        }
        (void)t->set_truncation({ .max_length = 256 });
        t->set_padding({});
        return *t;
    }();
    return loaded;
}

std::size_t real_tokens(platform::tokenizer::Encoding const& encoding)
{
    std::size_t count = 0;
    for (auto value : encoding.attention_mask)
        count += value;
    return count;
}

void single(benchmark::State& state)
{
    std::size_t tokens = 0;
    for (auto _ : state) {
        for (auto const& text : corpus()) {
            auto encoding = tokenizer().encode(text);
            tokens += real_tokens(*encoding);
            benchmark::DoNotOptimize(encoding);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus_bytes()));
    state.SetItemsProcessed(static_cast<std::int64_t>(tokens));
}

void batched(benchmark::State& state)
{
    std::size_t tokens = 0;
    auto const& texts = corpus();
    for (auto _ : state) {
        for (std::size_t i = 0; i < texts.size(); i += 32) {
            std::span<std::string const> batch(texts.data() + i, std::min<std::size_t>(32, texts.size() - i));
            auto encodings = tokenizer().encode_batch(batch);
            for (auto const& encoding : *encodings)
                tokens += real_tokens(encoding);
            benchmark::DoNotOptimize(encodings);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus_bytes()));
    state.SetItemsProcessed(static_cast<std::int64_t>(tokens));
}

BENCHMARK(single)->Name("tokenizer/one_text_per_call")->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(batched)->Name("tokenizer/32_texts_per_call")->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

struct Collector : benchmark::ConsoleReporter {
    std::map<std::string, std::pair<double, double>> rates; // bytes/s, tokens/s
    void ReportRuns(std::vector<Run> const& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (auto const& run : runs)
            rates[run.run_name.function_name] = { run.counters.at("bytes_per_second"), run.counters.at("items_per_second") };
    }
};

nlohmann::json run_reference()
{
    auto folder = kSource / "tools" / "tokenizer_reference";
    if (!std::filesystem::exists(folder / "node_modules" / "@anush008" / "tokenizers"))
        return nullptr;
    auto corpus_path = std::filesystem::temp_directory_path() / "vestriel-tokenizer-bench-corpus.json";
    {
        std::ofstream out(corpus_path);
        out << nlohmann::json(corpus()).dump();
    }
    std::string command = "cd '" + folder.string() + "' && node bench.js '" + kTokenizer.string() + "' '" + corpus_path.string() + "'";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, n);
        pclose(pipe);
    }
    std::filesystem::remove(corpus_path);
    auto parsed = nlohmann::json::parse(output, nullptr, false);
    return parsed.is_discarded() ? nlohmann::json(nullptr) : parsed;
}

}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    std::printf("corpus: %zu texts, %.1f MB; pool threads: %d\n", corpus().size(), corpus_bytes() / 1e6, platform::parallel::shared().threads());
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    nlohmann::json reference = run_reference();
    auto print = [&](char const* label, std::string const& ours, char const* bytes_key, char const* tokens_key, double aim) {
        auto [bytes, tokens] = collector.rates[ours];
        std::printf("%-22s ours %7.1f MB/s %9.0f tokens/s", label, bytes / 1e6, tokens);
        if (!reference.is_null()) {
            double ref_bytes = reference[bytes_key];
            double ref_tokens = reference[tokens_key];
            std::printf(" | reference %6.1f MB/s %9.0f tokens/s | ratio %.1fx (aim %.0fx)", ref_bytes / 1e6, ref_tokens,
                bytes / ref_bytes, aim);
        }
        std::printf("\n");
    };
    if (reference.is_null())
        std::printf("reference not run: (cd tools/tokenizer_reference && npm ci) first\n");
    print("one text per call", "tokenizer/one_text_per_call", "single_bytes_per_second", "single_tokens_per_second", 5);
    print("32 texts per call", "tokenizer/32_texts_per_call", "batched_bytes_per_second", "batched_tokens_per_second", 2);
    benchmark::Shutdown();
}
