// De-duplication speed and quality over 10,000 generated e-mails with injected near-duplicates.
// Speed: e-mails per second of the whole de-duplication on one thread, against a textbook
// MinHash baseline (every one of the 100 functions rehashes the shingle's bytes) and against
// only splitting the texts into words, all measured in this run.
// Quality: the pairs the banded index reports, against the pairs whose exact Jaccard similarity
// of the same shingle sets is at least 0.75 (found by an exact prefix-filtered join).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "mail_corpus.hpp"
#include "pipeline/minhash.hpp"
#include "platform/text.hpp"

namespace minhash = pipeline::minhash;

namespace {

constexpr std::size_t kEmails = 10'000;
constexpr double kDuplicateShare = 0.15;

std::vector<pipeline::ScrubbedEmail> const& corpus()
{
    static auto const emails = bench_corpus::MailCorpus(2026).generate(kEmails, kDuplicateShare);
    return emails;
}

std::vector<std::string> const& texts()
{
    static auto const all = [] {
        std::vector<std::string> out;
        for (auto const& email : corpus())
            out.push_back(email.subject_scrubbed + " " + email.body_scrubbed);
        return out;
    }();
    return all;
}

// Textbook MinHash: function i hashes the shingle text with seed i (FNV-1a, then a mixer).
minhash::Signature textbook_signature(std::string_view text)
{
    minhash::Signature signature;
    signature.fill(UINT32_MAX);
    for (auto const& shingle : minhash::shingles(text)) {
        for (std::size_t i = 0; i < minhash::kHashCount; ++i) {
            std::uint64_t h = 0xcbf29ce484222325ull ^ (i * 0x9E3779B97F4A7C15ull);
            for (unsigned char byte : shingle)
                h = (h ^ byte) * 0x100000001b3ull;
            h ^= h >> 33;
            h *= 0xff51afd7ed558ccdull;
            h ^= h >> 33;
            signature[i] = std::min(signature[i], static_cast<std::uint32_t>(h));
        }
    }
    return signature;
}

void BM_Deduplicate(benchmark::State& state)
{
    auto const& emails = corpus();
    for (auto _ : state) {
        auto result = pipeline::Deduplicator::deduplicate(emails);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * emails.size()));
}

void BM_TextbookSignatures(benchmark::State& state)
{
    auto const& all = texts();
    for (auto _ : state) {
        for (auto const& text : all)
            benchmark::DoNotOptimize(textbook_signature(text));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * all.size()));
}

void BM_SplitWordsOnly(benchmark::State& state)
{
    auto const& all = texts();
    for (auto _ : state) {
        for (auto const& text : all)
            benchmark::DoNotOptimize(platform::text::split_words(text));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * all.size()));
}

BENCHMARK(BM_Deduplicate)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TextbookSignatures)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SplitWordsOnly)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Keeps items per second of every run for the ratios printed at the end.
class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(std::vector<Run> const& runs) override
    {
        for (auto const& run : runs) {
            auto items = run.counters.find("items_per_second");
            if (items != run.counters.end())
                rates[run.run_name.function_name] = items->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

using Pair = std::pair<std::uint32_t, std::uint32_t>;

// Every pair (i < j) with Jaccard >= 0.75 over the shingle sets: shingles become ids ordered
// rarest first, and two sets that reach the threshold share an id among each one's first
// |s| - ceil(0.75 |s|) + 1 ids, so only those prefixes are indexed.
std::vector<Pair> exact_pairs(std::vector<std::string> const& all)
{
    std::unordered_map<std::string, std::uint32_t> ids;
    std::vector<std::vector<std::uint32_t>> sets;
    std::vector<std::uint32_t> frequency;
    for (auto const& text : all) {
        std::vector<std::uint32_t> set;
        for (auto& shingle : minhash::shingles(text)) {
            auto [it, added] = ids.try_emplace(std::move(shingle), static_cast<std::uint32_t>(ids.size()));
            set.push_back(it->second);
        }
        std::sort(set.begin(), set.end());
        set.erase(std::unique(set.begin(), set.end()), set.end());
        frequency.resize(ids.size());
        for (auto id : set)
            ++frequency[id];
        sets.push_back(std::move(set));
    }
    std::vector<std::uint32_t> order(ids.size());
    for (std::uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](auto a, auto b) { return std::pair(frequency[a], a) < std::pair(frequency[b], b); });
    std::vector<std::uint32_t> rank(ids.size());
    for (std::uint32_t r = 0; r < order.size(); ++r)
        rank[order[r]] = r;
    for (auto& set : sets) {
        for (auto& id : set)
            id = rank[id];
        std::sort(set.begin(), set.end());
    }

    auto prefix = [](std::size_t size) { return size - (3 * size + 3) / 4 + 1; }; // ceil(0.75 size)
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> postings;
    std::vector<Pair> pairs;
    std::vector<std::uint32_t> seen(sets.size(), UINT32_MAX);
    for (std::uint32_t x = 0; x < sets.size(); ++x) {
        auto const& sx = sets[x];
        for (std::size_t p = 0; p < prefix(sx.size()); ++p) {
            for (std::uint32_t y : postings[sx[p]]) {
                if (seen[y] == x)
                    continue;
                seen[y] = x;
                auto const& sy = sets[y];
                std::size_t shared = 0;
                for (std::size_t a = 0, b = 0; a < sx.size() && b < sy.size();) {
                    if (sx[a] == sy[b]) {
                        ++shared, ++a, ++b;
                    } else if (sx[a] < sy[b]) {
                        ++a;
                    } else {
                        ++b;
                    }
                }
                std::size_t union_size = sx.size() + sy.size() - shared;
                if (4 * shared >= 3 * union_size)
                    pairs.emplace_back(y, x);
            }
        }
        for (std::size_t p = 0; p < prefix(sx.size()); ++p)
            postings[sx[p]].push_back(x);
    }
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

std::vector<Pair> minhash_pairs(std::vector<std::string> const& all)
{
    std::vector<minhash::Signature> signatures;
    for (auto const& text : all)
        signatures.push_back(minhash::signature(text));
    minhash::BandedIndex index;
    for (std::uint32_t i = 0; i < signatures.size(); ++i)
        index.insert(i, signatures[i]);
    std::vector<Pair> pairs;
    for (std::uint32_t i = 0; i < signatures.size(); ++i) {
        for (auto j : index.query(signatures[i])) {
            if (j > i)
                pairs.emplace_back(i, static_cast<std::uint32_t>(j));
        }
    }
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

double exact_jaccard(std::string const& a, std::string const& b)
{
    auto sa = minhash::shingles(a);
    auto sb = minhash::shingles(b);
    std::sort(sa.begin(), sa.end());
    sa.erase(std::unique(sa.begin(), sa.end()), sa.end());
    std::sort(sb.begin(), sb.end());
    sb.erase(std::unique(sb.begin(), sb.end()), sb.end());
    std::vector<std::string> shared;
    std::set_intersection(sa.begin(), sa.end(), sb.begin(), sb.end(), std::back_inserter(shared));
    return static_cast<double>(shared.size()) / static_cast<double>(sa.size() + sb.size() - shared.size());
}

// The chance that ideal MinHash (100 independent positions, each equal with probability j)
// reports a pair: some band of 10 wholly equal and at least 75 positions equal.
double ideal_report_chance(double j)
{
    std::vector<double> band(minhash::kRows + 1);
    for (std::size_t k = 0; k <= minhash::kRows; ++k) {
        double ways = 1;
        for (std::size_t i = 0; i < k; ++i)
            ways = ways * static_cast<double>(minhash::kRows - i) / static_cast<double>(i + 1);
        band[k] = ways * std::pow(j, static_cast<double>(k)) * std::pow(1 - j, static_cast<double>(minhash::kRows - k));
    }
    // chance[whole band seen][equal positions so far]
    std::vector<std::vector<double>> chance(2, std::vector<double>(minhash::kHashCount + 1, 0.0));
    chance[0][0] = 1;
    for (std::size_t b = 0; b < minhash::kBands; ++b) {
        std::vector<std::vector<double>> next(2, std::vector<double>(minhash::kHashCount + 1, 0.0));
        for (int whole = 0; whole < 2; ++whole) {
            for (std::size_t total = 0; total + minhash::kRows <= minhash::kHashCount; ++total) {
                for (std::size_t k = 0; k <= minhash::kRows; ++k)
                    next[whole || k == minhash::kRows][total + k] += chance[whole][total] * band[k];
            }
        }
        chance = std::move(next);
    }
    double reported = 0;
    for (std::size_t total = 75; total <= minhash::kHashCount; ++total)
        reported += chance[1][total];
    return reported;
}

void report_quality()
{
    auto const& all = texts();
    auto exact = exact_pairs(all);
    auto found = minhash_pairs(all);
    std::vector<Pair> both;
    std::set_intersection(exact.begin(), exact.end(), found.begin(), found.end(), std::back_inserter(both));
    auto share = [](std::size_t part, std::size_t whole) { return whole ? static_cast<double>(part) / static_cast<double>(whole) : 1.0; };
    fmt::print("pairs: exact Jaccard >= 0.75: {}, reported by the banded index: {}, in both: {}\n", exact.size(), found.size(), both.size());
    fmt::print("pair recall {:.4f}, pair precision {:.4f}\n", share(both.size(), exact.size()), share(both.size(), found.size()));
    double expected = 0;
    for (auto [i, j] : exact)
        expected += ideal_report_chance(exact_jaccard(all[i], all[j]));
    fmt::print("  recall that ideal MinHash with these bands would expect on the same pairs: {:.4f}\n",
        exact.empty() ? 1.0 : expected / static_cast<double>(exact.size()));
    auto result = pipeline::Deduplicator::deduplicate(corpus());
    if (result)
        fmt::print("de-duplication kept {} of {} e-mails\n", result->kept.size(), corpus().size());
}

}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto rate = [&](char const* name) {
        auto it = reporter.rates.find(name);
        return it == reporter.rates.end() ? 0.0 : it->second;
    };
    double dedup = rate("BM_Deduplicate");
    double textbook = rate("BM_TextbookSignatures");
    double split = rate("BM_SplitWordsOnly");
    fmt::print("\nde-duplication: {:.0f} e-mails/s on one thread ({:.2f}x the 20,000 e-mails/s aim)\n", dedup, dedup / 20'000);
    if (textbook > 0)
        fmt::print("  {:.1f}x the textbook MinHash signatures alone ({:.0f} e-mails/s)\n", dedup / textbook, textbook);
    if (split > 0)
        fmt::print("  {:.2f}x the time of only splitting the texts into words ({:.0f} e-mails/s)\n", split / dedup, split);
    report_quality();
    benchmark::Shutdown();
}
