#include "pipeline/minhash.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/text.hpp"

namespace pipeline {

namespace minhash {

namespace {

// SplitMix64's output function: a bijective 64-bit mixer.
constexpr std::uint64_t mix64(std::uint64_t x)
{
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
}

constexpr std::uint64_t kWordSeed = 0x5D0C3A9E81F4B627ull;
constexpr std::uint64_t kWholeTextSeed = 0xA3E1B07C46D2958Full;
constexpr std::uint64_t kWindowSeed = 0x1F7B5E93C80A64D1ull;

// Hashes bytes eight at a time (little-endian loads); short words take one or two rounds.
std::uint64_t hash_bytes(std::string_view bytes, std::uint64_t seed)
{
    std::uint64_t h = seed ^ (bytes.size() * 0x9E3779B97F4A7C15ull);
    std::size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t chunk;
        std::memcpy(&chunk, bytes.data() + at, 8);
        h = (h ^ chunk) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 32;
    }
    if (at < bytes.size()) {
        std::uint64_t chunk = 0;
        std::memcpy(&chunk, bytes.data() + at, bytes.size() - at);
        h = (h ^ chunk) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 32;
    }
    return mix64(h);
}

// A window's key from its words' hashes, order-sensitive. A window is "w1 w2 w3" with words
// free of white space, so the three words are a function of the shingle text.
std::uint64_t window_key(std::uint64_t first, std::uint64_t second, std::uint64_t third)
{
    return mix64(mix64(mix64(kWindowSeed ^ first) ^ second) ^ third);
}

std::uint64_t whole_text_key(std::string_view text) { return hash_bytes(text, kWholeTextSeed); }

// The hash family: h_i(x) = ((a_i * x + b_i) mod 2^64) >> 32 over the 32-bit fold x of a key,
// Dietzfelbinger's multiply-add-shift scheme (2-independent). The constants come from a fixed
// SplitMix64 stream, so the family never changes between calls or processes.
struct HashFamily {
    std::array<std::uint64_t, kHashCount> multipliers {};
    std::array<std::uint64_t, kHashCount> increments {};
};

constexpr HashFamily make_family()
{
    HashFamily family;
    std::uint64_t state = 0x76E57D10C0A2F3B9ull;
    auto next = [&state] {
        state += 0x9E3779B97F4A7C15ull;
        return mix64(state);
    };
    for (std::size_t i = 0; i < kHashCount; ++i) {
        family.multipliers[i] = next() | 1;
        family.increments[i] = next();
    }
    return family;
}

constexpr HashFamily kFamily = make_family();

std::uint64_t band_digest(Signature const& signature, std::size_t band)
{
    std::uint64_t h = kWindowSeed + band;
    for (std::size_t row = 0; row < kRows; ++row)
        h = mix64(h ^ signature[band * kRows + row]);
    return h;
}

bool band_equal(Signature const& a, Signature const& b, std::size_t band)
{
    return std::equal(a.begin() + band * kRows, a.begin() + (band + 1) * kRows, b.begin() + band * kRows);
}

std::size_t agreeing_positions(Signature const& a, Signature const& b)
{
    std::size_t equal = 0;
    for (std::size_t i = 0; i < kHashCount; ++i)
        equal += a[i] == b[i];
    return equal;
}

// "At least 0.75" in whole positions, so that no floating-point rounding decides a pair.
constexpr std::size_t kMinAgreeing = 75;
static_assert(kMinAgreeing == static_cast<std::size_t>(kThreshold * kHashCount));

}

std::vector<std::string> shingles(std::string_view text)
{
    auto words = platform::text::split_words(text);
    if (words.size() < kShingleWords)
        return { std::string(text) };
    std::vector<std::string> out;
    out.reserve(words.size() - 2);
    for (std::size_t i = 0; i + 2 < words.size(); ++i) {
        std::string shingle(words[i]);
        shingle += ' ';
        shingle += words[i + 1];
        shingle += ' ';
        shingle += words[i + 2];
        out.push_back(std::move(shingle));
    }
    return out;
}

std::uint64_t shingle_key(std::string_view shingle)
{
    auto words = platform::text::split_words(shingle);
    bool is_window = words.size() == kShingleWords
        && words[0].size() + words[1].size() + words[2].size() + 2 == shingle.size()
        && words[0].data() == shingle.data() && shingle[words[0].size()] == ' '
        && shingle[words[0].size() + 1 + words[1].size()] == ' ';
    if (!is_window)
        return whole_text_key(shingle);
    return window_key(hash_bytes(words[0], kWordSeed), hash_bytes(words[1], kWordSeed), hash_bytes(words[2], kWordSeed));
}

std::vector<std::uint64_t> shingle_keys(std::string_view text)
{
    auto words = platform::text::split_words(text);
    if (words.size() < kShingleWords)
        return { whole_text_key(text) };
    std::vector<std::uint64_t> hashes(words.size());
    for (std::size_t i = 0; i < words.size(); ++i)
        hashes[i] = hash_bytes(words[i], kWordSeed);
    std::vector<std::uint64_t> keys(words.size() - 2);
    for (std::size_t i = 0; i < keys.size(); ++i)
        keys[i] = window_key(hashes[i], hashes[i + 1], hashes[i + 2]);
    return keys;
}

Signature signature_of_keys(std::span<std::uint64_t const> keys)
{
    Signature signature;
    signature.fill(std::numeric_limits<std::uint32_t>::max());
    for (std::uint64_t key : keys) {
        std::uint64_t x = static_cast<std::uint32_t>(key ^ (key >> 32));
        for (std::size_t i = 0; i < kHashCount; ++i) {
            auto value = static_cast<std::uint32_t>((kFamily.multipliers[i] * x + kFamily.increments[i]) >> 32);
            signature[i] = std::min(signature[i], value);
        }
    }
    return signature;
}

Signature signature(std::string_view text) { return signature_of_keys(shingle_keys(text)); }

double agreement(Signature const& a, Signature const& b)
{
    return static_cast<double>(agreeing_positions(a, b)) / static_cast<double>(kHashCount);
}

void BandedIndex::insert(std::uint64_t id, Signature const& signature)
{
    auto entry = static_cast<std::uint32_t>(m_entries.size());
    m_entries.push_back({ id, signature });
    for (std::size_t band = 0; band < kBands; ++band)
        m_buckets[band][band_digest(signature, band)].push_back(entry);
}

std::vector<std::uint64_t> BandedIndex::query(Signature const& signature) const
{
    std::vector<std::uint32_t> candidates;
    for (std::size_t band = 0; band < kBands; ++band) {
        auto bucket = m_buckets[band].find(band_digest(signature, band));
        if (bucket == m_buckets[band].end())
            continue;
        for (std::uint32_t entry : bucket->second) {
            if (band_equal(m_entries[entry].signature, signature, band))
                candidates.push_back(entry);
        }
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    std::vector<std::uint64_t> ids;
    for (std::uint32_t entry : candidates) {
        if (agreeing_positions(m_entries[entry].signature, signature) >= kMinAgreeing)
            ids.push_back(m_entries[entry].id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

UnionFind::UnionFind(std::size_t n)
    : m_parent(n)
    , m_rank(n, 0)
{
    for (std::size_t i = 0; i < n; ++i)
        m_parent[i] = i;
}

// Recursion depth is bounded by the rank, which grows at most as log2(n).
std::uint64_t UnionFind::find(std::uint64_t index)
{
    if (m_parent[index] != index)
        m_parent[index] = find(m_parent[index]);
    return m_parent[index];
}

void UnionFind::unite(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t root_a = find(a);
    std::uint64_t root_b = find(b);
    if (root_a == root_b)
        return;
    if (m_rank[root_a] < m_rank[root_b]) {
        m_parent[root_a] = root_b;
    } else if (m_rank[root_a] > m_rank[root_b]) {
        m_parent[root_b] = root_a;
    } else {
        m_parent[root_b] = root_a;
        ++m_rank[root_a];
    }
}

DedupResult group_signatures(std::span<Signature const> signatures, std::span<std::size_t const> body_lengths)
{
    std::size_t n = signatures.size();
    BandedIndex index;
    for (std::size_t i = 0; i < n; ++i)
        index.insert(i, signatures[i]);

    UnionFind sets(n);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::uint64_t j : index.query(signatures[i])) {
            if (j != i)
                sets.unite(i, j);
        }
    }

    // Members per root, ascending because i runs ascending; roots visited in ascending order.
    std::vector<std::vector<std::uint64_t>> members(n);
    for (std::size_t i = 0; i < n; ++i)
        members[sets.find(i)].push_back(i);

    DedupResult result;
    for (auto& component : members) {
        if (component.empty())
            continue;
        if (component.size() == 1) {
            result.kept.push_back(component[0]);
            result.groups.push_back({ component[0] });
            continue;
        }
        std::uint64_t representative = component[0];
        for (std::uint64_t m : component) {
            if (body_lengths[m] >= body_lengths[representative])
                representative = m;
        }
        std::vector<std::uint64_t> group { representative };
        for (std::uint64_t m : component) {
            if (m == representative)
                continue;
            if (agreeing_positions(signatures[representative], signatures[m]) < kMinAgreeing) {
                result.kept.push_back(m);
                result.groups.push_back({ m });
            } else {
                group.push_back(m);
            }
        }
        std::sort(group.begin(), group.end());
        std::swap(*std::find(group.begin(), group.end(), representative), group.front());
        result.kept.push_back(representative);
        result.groups.push_back(std::move(group));
    }
    std::sort(result.kept.begin(), result.kept.end());
    result.removed_count = n - result.kept.size();
    return result;
}

}

app::Result<DedupResult> Deduplicator::deduplicate(std::vector<ScrubbedEmail> const& emails)
{
    std::vector<std::string> texts;
    texts.reserve(emails.size());
    for (auto const& email : emails)
        texts.push_back(email.subject_scrubbed + " " + email.body_scrubbed);
    return deduplicate_from_texts(emails, texts);
}

app::Result<DedupResult> Deduplicator::deduplicate_with_raw(std::vector<ScrubbedEmail> const& emails,
    std::vector<RawEmail> const& raw_emails)
{
    if (raw_emails.size() != emails.size())
        return app::make_error(app::ErrorKind::Dedup, "{} raw e-mails for {} scrubbed e-mails", raw_emails.size(), emails.size());
    std::vector<std::string> texts;
    texts.reserve(raw_emails.size());
    for (auto const& email : raw_emails)
        texts.push_back(email.subject + " " + email.body);
    return deduplicate_from_texts(emails, texts);
}

app::Result<DedupResult> Deduplicator::deduplicate_from_texts(std::vector<ScrubbedEmail> const& emails,
    std::vector<std::string> const& texts)
{
    if (texts.size() != emails.size())
        return app::make_error(app::ErrorKind::Dedup, "{} texts for {} e-mails", texts.size(), emails.size());
    std::size_t n = emails.size();
    if (n == 0)
        return DedupResult {};
    if (n == 1)
        return DedupResult { { 0 }, { { 0 } }, 0 };

    std::vector<minhash::Signature> signatures;
    signatures.reserve(n);
    for (auto const& text : texts)
        signatures.push_back(minhash::signature(text));
    std::vector<std::size_t> body_lengths;
    body_lengths.reserve(n);
    for (auto const& email : emails)
        body_lengths.push_back(email.body_scrubbed.size());
    return minhash::group_signatures(signatures, body_lengths);
}

}
