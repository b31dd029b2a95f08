// Our tokenizer against the reference implementation (@anush008/tokenizers, HF tokenizers run
// through node) on the same file and corpus, in three cases:
//   one text per call with no truncation and no padding, one thread on each side;
//   one text per call with the embedder's settings (truncation 256, padding to the longest),
//     one thread on each side;
//   32 texts per call with those settings, our data-parallel pool against the reference's own.
// The reference is held to one thread with RAYON_NUM_THREADS=1 (and one libuv worker, since
// its calls are async) for the one-thread cases. Each round times one pass of ours, then one
// pass of the reference, case by case, so load from elsewhere falls on both sides alike; the
// figures are the medians of the rounds on each side. Prints MB/s, tokens/s and our speed over
// the reference's, with the load average before and after.
// The reference needs `(cd tools/tokenizer_reference && npm ci)`; without it only our figures print.
// Usage: tokenizer_bench [ROUNDS] (default 5).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/parallel.hpp"
#include "platform/tokenizer/tokenizer.hpp"
#include "timing.hpp"

namespace {

using platform::tokenizer::Tokenizer;
namespace fs = std::filesystem;

fs::path const kSource = VESTRIEL_SOURCE_DIR;
fs::path const kTokenizer = kSource / "tests" / "fixtures" / "tokenizers" / "all-MiniLM-L6-v2" / "tokenizer.json";
fs::path const kReference = kSource / "tools" / "tokenizer_reference";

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

Tokenizer load(bool embedder_settings)
{
    auto t = Tokenizer::from_file(kTokenizer);
    if (!t) {
        std::fprintf(stderr, "cannot load %s: %s\n", kTokenizer.c_str(), t.error().c_str());
        std::exit(1);
    }
    if (embedder_settings) {
        (void)t->set_truncation({ .max_length = 256 });
        t->set_padding({});
    } else {
        // The file itself asks for truncation and padding at 128.
        t->no_truncation();
        t->no_padding();
    }
    return *t;
}

std::size_t real_tokens(platform::tokenizer::Encoding const& encoding)
{
    std::size_t count = 0;
    for (auto value : encoding.attention_mask)
        count += value;
    return count;
}

struct Pass {
    double seconds = 0;
    std::size_t tokens = 0;
};

enum class Mode { Plain, Single, Batched };

struct Case {
    Mode mode;
    char const* label;
    char const* reference_mode;
    bool one_thread;
};

constexpr Case kCases[] = {
    { Mode::Plain, "one text, untruncated", "plain", true },
    { Mode::Single, "one text, embedder", "single", true },
    { Mode::Batched, "32 texts, embedder", "batched", false },
};

Pass ours(Tokenizer const& tokenizer, Mode mode, std::span<std::string const> texts)
{
    Pass pass;
    auto start = std::chrono::steady_clock::now();
    if (mode == Mode::Batched) {
        for (std::size_t i = 0; i < texts.size(); i += 32) {
            auto encodings = tokenizer.encode_batch(texts.subspan(i, std::min<std::size_t>(32, texts.size() - i)));
            for (auto const& encoding : *encodings)
                pass.tokens += real_tokens(encoding);
        }
    } else {
        for (auto const& text : texts)
            pass.tokens += real_tokens(*tokenizer.encode(text));
    }
    pass.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return pass;
}

bool reference_installed() { return fs::exists(kReference / "node_modules" / "@anush008" / "tokenizers"); }

// One timed pass of the reference (node's start and the file's loading are outside the timing).
std::optional<Pass> reference(Case const& c, fs::path const& corpus_path)
{
    std::string command = "cd '" + kReference.string() + "' && "
        + (c.one_thread ? "RAYON_NUM_THREADS=1 TOKENIZERS_PARALLELISM=false UV_THREADPOOL_SIZE=1 " : "") + "node bench.js '"
        + kTokenizer.string() + "' '" + corpus_path.string() + "' " + c.reference_mode;
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, n);
        if (pclose(pipe) != 0)
            return std::nullopt;
    }
    auto parsed = nlohmann::json::parse(output, nullptr, false);
    if (parsed.is_discarded() || !parsed.contains("seconds") || !parsed.contains("tokens"))
        return std::nullopt;
    return Pass { parsed["seconds"].get<double>(), parsed["tokens"].get<std::size_t>() };
}

void print_load(char const* when)
{
    double load[3] = {};
    if (getloadavg(load, 3) == 3)
        std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

}

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    if (rounds < 1 || argc > 2) {
        std::fprintf(stderr, "usage: %s [ROUNDS]\n", argv[0]);
        return 1;
    }
    double const bytes = static_cast<double>(corpus_bytes());
    std::printf("corpus: %zu texts, %.1f MB; our pool threads: %d; %d rounds, ours then reference in each\n", corpus().size(),
        bytes / 1e6, platform::parallel::shared().threads(), rounds);
    print_load("before");

    bool const with_reference = reference_installed();
    fs::path const corpus_path = fs::temp_directory_path() / "vestriel-tokenizer-bench-corpus.json";
    if (with_reference) {
        std::ofstream out(corpus_path);
        out << nlohmann::json(corpus()).dump();
    }
    Tokenizer const plain = load(false);
    Tokenizer const embedder = load(true);
    auto tokenizer_of = [&](Mode mode) -> Tokenizer const& { return mode == Mode::Plain ? plain : embedder; };
    for (auto const& c : kCases) // warm-up, as the reference warms up before its timed pass
        ours(tokenizer_of(c.mode), c.mode, std::span(corpus()).first(200));

    constexpr std::size_t kCount = std::size(kCases);
    std::vector<double> our_seconds[kCount], reference_seconds[kCount];
    std::size_t our_tokens[kCount] = {}, reference_tokens[kCount] = {};
    bool reference_failed = false;
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < kCount; ++i) {
            Pass a = ours(tokenizer_of(kCases[i].mode), kCases[i].mode, corpus());
            our_seconds[i].push_back(a.seconds);
            our_tokens[i] = a.tokens;
            if (!with_reference || reference_failed)
                continue;
            if (auto b = reference(kCases[i], corpus_path)) {
                reference_seconds[i].push_back(b->seconds);
                reference_tokens[i] = b->tokens;
            } else {
                reference_failed = true;
            }
        }
    }
    if (with_reference)
        fs::remove(corpus_path);

    print_load("after");
    if (!with_reference)
        std::printf("reference not run: (cd tools/tokenizer_reference && npm ci) first\n");
    else if (reference_failed)
        std::printf("reference failed to run; only our figures print\n");
    for (std::size_t i = 0; i < kCount; ++i) {
        double const t = bench::median(our_seconds[i]);
        std::printf("%-22s ours %7.1f MB/s %9.0f tokens/s", kCases[i].label, bytes / t / 1e6, double(our_tokens[i]) / t);
        if (!reference_seconds[i].empty() && reference_seconds[i].size() == our_seconds[i].size()) {
            double const r = bench::median(reference_seconds[i]);
            std::printf(" | reference %6.1f MB/s %9.0f tokens/s | ours/reference speed %.2fx", bytes / r / 1e6,
                double(reference_tokens[i]) / r, r / t);
            if (reference_tokens[i] != our_tokens[i])
                std::printf(" | token counts differ: %zu ours, %zu reference", our_tokens[i], reference_tokens[i]);
        }
        std::printf("\n");
    }
}
