// De-duplication speed and quality over 10,000 generated e-mails with injected near-duplicates.
// Speed, on one thread: our whole de-duplication against the same job done the standard way,
// as the widely used MinHash libraries do it (each shingle string hashed once, then 100
// universal permutations (a x + b) mod the Mersenne prime 2^61 - 1; locality-sensitive
// hashing with each band's 10 values hashed into one bucket table per band; candidates
// checked for 75 of 100 equal positions and joined by union-find), compiled here with the
// same vector code as ours. Also our signatures alone against the standard signatures alone,
// and only splitting the texts into words. The cases run as repetitions in random
// interleaving; the ratios are of the medians.
// Quality: the pairs the banded index reports, against the pairs whose exact Jaccard similarity
// of the same shingle sets is at least 0.75 (found by an exact prefix-filtered join).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "mail_corpus.hpp"
#include "median_times.hpp"
#include "pipeline/minhash.hpp"
#include "platform/seeded_random.hpp"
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

// The standard MinHash: permutation i maps a shingle's 32-bit hash x to ((a_i x + b_i) mod p)
// truncated to 32 bits, p = 2^61 - 1, with random a_i in [1, p) and b_i in [0, p).
struct Permutations {
    static constexpr std::uint64_t kPrime = (1ull << 61) - 1;
    std::array<std::uint64_t, minhash::kHashCount> a;
    std::array<std::uint64_t, minhash::kHashCount> b;

    Permutations()
    {
        platform::SeededRandom random(1);
        for (std::size_t i = 0; i < minhash::kHashCount; ++i) {
            a[i] = 1 + random.next() % (kPrime - 1);
            b[i] = random.next() % kPrime;
        }
    }
};

Permutations const kPermutations;

// x mod 2^61 - 1 without a division (x < 2^64), so the loop over the 100 permutations vectorises.
inline std::uint64_t mod_mersenne(std::uint64_t x)
{
    std::uint64_t r = (x & Permutations::kPrime) + (x >> 61);
    return r >= Permutations::kPrime ? r - Permutations::kPrime : r;
}

[[gnu::target_clones("avx2", "default")]] void standard_update(minhash::Signature& signature, std::uint32_t hash)
{
    for (std::size_t i = 0; i < minhash::kHashCount; ++i) {
        std::uint64_t product = mod_mersenne(mod_mersenne(kPermutations.a[i] * hash) + kPermutations.b[i]);
        signature[i] = std::min(signature[i], static_cast<std::uint32_t>(product));
    }
}

minhash::Signature standard_signature(std::string_view text)
{
    minhash::Signature signature;
    signature.fill(UINT32_MAX);
    for (auto const& shingle : minhash::shingles(text))
        standard_update(signature, static_cast<std::uint32_t>(std::hash<std::string_view> {}(shingle)));
    return signature;
}

std::size_t equal_positions(minhash::Signature const& x, minhash::Signature const& y)
{
    std::size_t equal = 0;
    for (std::size_t i = 0; i < minhash::kHashCount; ++i)
        equal += x[i] == y[i];
    return equal;
}

// The standard de-duplication: signatures, band tables, candidates checked, union-find; the
// number of groups comes back so nothing is optimised away.
std::size_t standard_deduplicate(std::vector<std::string> const& all)
{
    std::vector<minhash::Signature> signatures;
    signatures.reserve(all.size());
    for (auto const& text : all)
        signatures.push_back(standard_signature(text));
    std::array<std::unordered_map<std::uint64_t, std::vector<std::uint32_t>>, minhash::kBands> tables;
    std::vector<std::array<std::uint64_t, minhash::kBands>> keys(all.size());
    for (std::uint32_t id = 0; id < signatures.size(); ++id) {
        for (std::size_t band = 0; band < minhash::kBands; ++band) {
            std::uint64_t key = 0xcbf29ce484222325ull;
            for (std::size_t row = 0; row < minhash::kRows; ++row)
                key = (key ^ signatures[id][band * minhash::kRows + row]) * 0x100000001b3ull;
            keys[id][band] = key;
            tables[band][key].push_back(id);
        }
    }
    minhash::UnionFind groups(all.size());
    std::vector<std::uint32_t> seen(all.size(), UINT32_MAX);
    for (std::uint32_t id = 0; id < signatures.size(); ++id) {
        for (std::size_t band = 0; band < minhash::kBands; ++band) {
            for (std::uint32_t other : tables[band][keys[id][band]]) {
                if (other <= id || seen[other] == id)
                    continue;
                seen[other] = id;
                if (equal_positions(signatures[id], signatures[other]) * 4 >= minhash::kHashCount * 3)
                    groups.unite(id, other);
            }
        }
    }
    std::size_t count = 0;
    for (std::uint32_t id = 0; id < signatures.size(); ++id)
        count += groups.find(id) == id;
    return count;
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

void BM_StandardDeduplicate(benchmark::State& state)
{
    auto const& all = texts();
    for (auto _ : state)
        benchmark::DoNotOptimize(standard_deduplicate(all));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * all.size()));
}

void BM_Signatures(benchmark::State& state)
{
    auto const& all = texts();
    for (auto _ : state) {
        for (auto const& text : all)
            benchmark::DoNotOptimize(minhash::signature(text));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * all.size()));
}

void BM_StandardSignatures(benchmark::State& state)
{
    auto const& all = texts();
    for (auto _ : state) {
        for (auto const& text : all)
            benchmark::DoNotOptimize(standard_signature(text));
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

BENCHMARK(BM_Deduplicate)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_StandardDeduplicate)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_Signatures)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_StandardSignatures)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_SplitWordsOnly)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(5)->UseRealTime();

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
    if (!bench::initialize_interleaved(argc, argv))
        return 1;
    bench::MedianTimes t;
    benchmark::RunSpecifiedBenchmarks(&t);
    // Medians in milliseconds per pass over the corpus.
    double dedup = t["BM_Deduplicate"], standard = t["BM_StandardDeduplicate"];
    double signatures = t["BM_Signatures"], standard_signatures = t["BM_StandardSignatures"], split = t["BM_SplitWordsOnly"];
    auto rate = [](double milliseconds) { return milliseconds > 0 ? static_cast<double>(kEmails) / (milliseconds / 1000) : 0.0; };
    fmt::print("\nde-duplication: {:.0f} e-mails/s on one thread ({:.2f}x the 20,000 e-mails/s aim)\n", rate(dedup), rate(dedup) / 20'000);
    if (standard > 0)
        fmt::print("  {:.2f}x the standard MinHash and LSH de-duplication ({:.0f} e-mails/s)\n", standard / dedup, rate(standard));
    if (standard_signatures > 0)
        fmt::print("  signatures alone: {:.2f}x the standard signatures ({:.0f} against {:.0f} e-mails/s)\n", standard_signatures / signatures,
            rate(signatures), rate(standard_signatures));
    if (split > 0)
        fmt::print("  {:.2f}x the time of only splitting the texts into words ({:.0f} e-mails/s)\n", dedup / split, rate(split));
    report_quality();
    benchmark::Shutdown();
}
