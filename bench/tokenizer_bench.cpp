// Our tokenizer against the reference implementation (@anush008/tokenizers, run through node
// in the same run) on the same file and corpus, in two cases: one text per call without
// truncation or padding, ours on the calling thread and the reference on one thread
// (RAYON_NUM_THREADS=1); and 32 texts per call with the embedder's settings (truncation 256,
// padding to the longest of the batch), ours on the data-parallel pool and the reference on
// as many threads. Each round runs ours, then the reference, for each case; the printed
// figures are the medians of the rounds (MB/s, tokens/s) and their ratios.
//   tokenizer_bench [rounds]     (default 5)
// The reference needs `(cd tools/tokenizer_reference && npm ci)`; without it only our figures print.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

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

// Without truncation or padding: the work of encoding the whole text.
Tokenizer const& plain_tokenizer()
{
    static Tokenizer const loaded = [] {
        auto t = Tokenizer::from_file(kTokenizer);
        if (!t) {
            std::fprintf(stderr, "cannot load %s: %s\n", kTokenizer.c_str(), t.error().c_str());
            std::exit(1);
        }
        return *t;
    }();
    return loaded;
}

// The embedder's settings.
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

struct Rate {
    double bytes = 0;  // per second
    double tokens = 0; // per second
};

template<class Pass>
Rate timed(Pass&& pass)
{
    auto start = std::chrono::steady_clock::now();
    std::size_t tokens = pass();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return { static_cast<double>(corpus_bytes()) / seconds, static_cast<double>(tokens) / seconds };
}

Rate single()
{
    return timed([] {
        std::size_t tokens = 0;
        for (auto const& text : corpus())
            tokens += real_tokens(*plain_tokenizer().encode(text));
        return tokens;
    });
}

Rate batched()
{
    return timed([] {
        std::size_t tokens = 0;
        auto const& texts = corpus();
        for (std::size_t i = 0; i < texts.size(); i += 32) {
            std::span<std::string const> batch(texts.data() + i, std::min<std::size_t>(32, texts.size() - i));
            auto encodings = tokenizer().encode_batch(batch);
            for (auto const& encoding : *encodings)
                tokens += real_tokens(encoding);
        }
        return tokens;
    });
}

std::filesystem::path const kReference = kSource / "tools" / "tokenizer_reference";

bool have_reference()
{
    return std::filesystem::exists(kReference / "node_modules" / "@anush008" / "tokenizers");
}

// One timed pass of the reference; zero rates when it failed.
Rate run_reference(std::filesystem::path const& corpus_path, char const* mode, int threads)
{
    std::string command = "cd '" + kReference.string() + "' && RAYON_NUM_THREADS=" + std::to_string(threads) + " node bench.js '"
        + kTokenizer.string() + "' '" + corpus_path.string() + "' " + mode;
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, n);
        pclose(pipe);
    }
    auto parsed = nlohmann::json::parse(output, nullptr, false);
    if (parsed.is_discarded() || !parsed.contains("bytes_per_second"))
        return {};
    return { parsed["bytes_per_second"].get<double>(), parsed["tokens_per_second"].get<double>() };
}

Rate median(std::vector<Rate> rates)
{
    if (rates.empty())
        return {};
    auto middle = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        std::size_t m = values.size() / 2;
        return values.size() % 2 ? values[m] : (values[m - 1] + values[m]) / 2;
    };
    std::vector<double> bytes, tokens;
    for (auto const& rate : rates) {
        bytes.push_back(rate.bytes);
        tokens.push_back(rate.tokens);
    }
    return { middle(bytes), middle(tokens) };
}

}

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    int const threads = platform::parallel::shared().threads();
    std::printf("corpus: %zu texts, %.1f MB; pool threads: %d; %d rounds\n", corpus().size(), corpus_bytes() / 1e6, threads, rounds);
    bool const reference = have_reference();
    auto corpus_path = std::filesystem::temp_directory_path() / "vestriel-tokenizer-bench-corpus.json";
    if (reference)
        std::ofstream(corpus_path) << nlohmann::json(corpus()).dump();
    single(); // warm-up: the tokenizers' tables and the pool's threads
    batched();
    std::vector<Rate> ours_single, ours_batched, theirs_single, theirs_batched;
    for (int round = 0; round < rounds; ++round) {
        ours_single.push_back(single());
        if (reference)
            theirs_single.push_back(run_reference(corpus_path, "single", 1));
        ours_batched.push_back(batched());
        if (reference)
            theirs_batched.push_back(run_reference(corpus_path, "batched", threads));
    }
    if (reference)
        std::filesystem::remove(corpus_path);
    auto print = [&](char const* label, std::vector<Rate> const& ours, std::vector<Rate> const& theirs, double aim) {
        Rate o = median(ours), t = median(theirs);
        std::printf("%-34s ours %7.1f MB/s %9.0f tokens/s", label, o.bytes / 1e6, o.tokens);
        if (t.bytes > 0)
            std::printf(" | reference %6.1f MB/s %9.0f tokens/s | ratio %.1fx (aim %.0fx)", t.bytes / 1e6, t.tokens, o.bytes / t.bytes, aim);
        std::printf("\n");
    };
    if (!reference)
        std::printf("reference not run: (cd tools/tokenizer_reference && npm ci) first\n");
    print("one text per call, one thread", ours_single, theirs_single, 5);
    print("32 texts per call, all threads", ours_batched, theirs_batched, 2);
}
