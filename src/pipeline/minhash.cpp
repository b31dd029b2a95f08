/*
 * Finds near-duplicate e-mails by MinHash: each text becomes keys of three-word windows, every key
 * passes through a fixed family of hash functions, and the minimum per function forms a signature
 * that is compared position by position. BandedIndex merges identical signatures into one entry
 * and files each entry under buckets keyed by slices of its signature, so candidates come only
 * from shared slices and are then confirmed by counting agreeing positions. group_signatures joins
 * confirmed pairs with UnionFind and keeps, per set, the e-mail with the longest scrubbed body.
 * Deduplicator supplies the texts from scrubbed or raw e-mails, and the body lengths always from
 * the scrubbed ones.
 */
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
    // The length is mixed in first, so inputs that differ only by trailing zero bytes (which the
    // zero-padded tail chunk would otherwise hide) get different hashes. Empty input skips both
    // rounds and yields mix64(seed).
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
        // The last 1 to 7 bytes are copied into a zeroed word, so bytes past the end are never
        // read.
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
    // Nesting the mixes makes the key order-sensitive: "a b c" and "c b a" combine the same three
    // word hashes but in a different order.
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
        // Setting the low bit makes every multiplier odd, as the multiply-add-shift scheme
        // requires.
        family.multipliers[i] = next() | 1;
        family.increments[i] = next();
    }
    return family;
}

// Built at compile time, so the family is identical in every process without being stored
// anywhere.
constexpr HashFamily kFamily = make_family();

BandedIndex::Band band_of(Signature const& signature, std::size_t band)
{
    BandedIndex::Band values;
    // Band b covers signature positions b*kRows up to, but not including, (b+1)*kRows.
    std::copy_n(signature.begin() + band * kRows, kRows, values.begin());
    return values;
}

template<std::size_t N>
std::size_t hash_values(std::array<std::uint32_t, N> const& values)
{
    std::uint64_t h = kWindowSeed;
    // Two 32-bit values are packed into one 64-bit word per round, so a band of 4 values takes 2
    // rounds; an odd N leaves the last value for one extra round.
    for (std::size_t i = 0; i + 1 < N; i += 2)
        h = mix64(h ^ (static_cast<std::uint64_t>(values[i]) << 32 | values[i + 1]));
    if (N % 2)
        h = mix64(h ^ values[N - 1]);
    return static_cast<std::size_t>(h);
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
// Fails the build if kThreshold or kHashCount changes without kMinAgreeing, so query and grouping
// never disagree with agreement().
static_assert(kMinAgreeing == static_cast<std::size_t>(kThreshold * kHashCount));

}

std::vector<std::string> shingles(std::string_view text)
{
    auto words = platform::text::split_words(text);
    // A text of fewer than three words becomes one shingle: the text itself, unchanged.
    if (words.size() < kShingleWords)
        return { std::string(text) };
    std::vector<std::string> out;
    out.reserve(words.size() - 2);
    // Consecutive windows overlap by two words, and the words are rejoined with single spaces
    // whatever the white space between them, so "a  b\tc d" gives "a b c" and "b c d".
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
    // Accepts only the exact form that shingles() builds: three words, the first starting at byte
    // 0, with single spaces between them and nothing else. Such a string then gets the same key
    // that shingle_keys gives its window, and any other string gets the whole-text key, which also
    // matches the short-text case of shingle_keys.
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
    // Each word is hashed once and shared by up to three windows, and no shingle strings are
    // built.
    std::vector<std::uint64_t> hashes(words.size());
    for (std::size_t i = 0; i < words.size(); ++i)
        hashes[i] = hash_bytes(words[i], kWordSeed);
    std::vector<std::uint64_t> keys(words.size() - 2);
    for (std::size_t i = 0; i < keys.size(); ++i)
        keys[i] = window_key(hashes[i], hashes[i + 1], hashes[i + 2]);
    return keys;
}

// The loop is compiled twice, with and without AVX2, and the variant is picked at run time.
[[gnu::target_clones("avx2", "default")]] Signature signature_of_keys(std::span<std::uint64_t const> keys)
{
    Signature signature;
    // Starting at the maximum lets the first key set every position; an empty key list would leave
    // the signature all maximum.
    signature.fill(std::numeric_limits<std::uint32_t>::max());
    for (std::uint64_t key : keys) {
        // The key is folded to 32 bits, because the family's scheme takes 32-bit inputs; the
        // product wraps mod 2^64, and the shift keeps its upper 32 bits.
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

std::size_t BandedIndex::ArrayHash::operator()(Band const& band) const { return hash_values(band); }
std::size_t BandedIndex::ArrayHash::operator()(Signature const& signature) const { return hash_values(signature); }

void BandedIndex::insert(std::uint64_t id, Signature const& signature)
{
    // The would-be index is m_entries.size(), which holds only because the new entry is pushed at
    // the end of this call. An identical signature just adds its id to the existing entry and
    // joins no bucket again.
    auto [found, added] = m_entry_of.try_emplace(signature, static_cast<std::uint32_t>(m_entries.size()));
    if (!added) {
        m_entries[found->second].ids.push_back(id);
        return;
    }
    Entry entry { signature, { id }, {} };
    for (std::size_t band = 0; band < kBands; ++band) {
        // A band's values not seen before open a new bucket at the end of m_buckets, so a bucket's
        // index is fixed once it is created.
        auto [bucket, created] = m_bucket_of[band].try_emplace(band_of(signature, band), static_cast<std::uint32_t>(m_buckets.size()));
        if (created)
            m_buckets.emplace_back();
        m_buckets[bucket->second].push_back(found->second);
        entry.buckets[band] = bucket->second;
    }
    m_entries.push_back(std::move(entry));
}

void BandedIndex::reserve(std::size_t count)
{
    m_entries.reserve(count);
    m_entry_of.reserve(count);
    for (auto& buckets : m_bucket_of)
        buckets.reserve(count);
    // Each entry opens at most kBands buckets, which bounds the total.
    m_buckets.reserve(count * kBands);
}

void BandedIndex::buckets_of(Signature const& signature, std::vector<std::uint32_t>& out) const
{
    // A band whose values no entry has yields no bucket, so out can hold fewer than kBands
    // indices.
    out.clear();
    for (std::size_t band = 0; band < kBands; ++band) {
        auto bucket = m_bucket_of[band].find(band_of(signature, band));
        if (bucket != m_bucket_of[band].end())
            out.push_back(bucket->second);
    }
}

std::vector<std::uint64_t> BandedIndex::query(Signature const& signature) const
{
    std::vector<std::uint32_t> buckets;
    buckets_of(signature, buckets);
    std::vector<std::uint32_t> candidates;
    for (std::uint32_t b : buckets)
        candidates.insert(candidates.end(), m_buckets[b].begin(), m_buckets[b].end());
    // An entry sharing several bands would be checked several times; sorting and removing repeats
    // checks each entry once.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    std::vector<std::uint64_t> ids;
    for (std::uint32_t entry : candidates) {
        // Sharing a band only nominates a candidate; at least kMinAgreeing equal positions over
        // the whole signature are required.
        if (agreeing_positions(m_entries[entry].signature, signature) >= kMinAgreeing)
            ids.insert(ids.end(), m_entries[entry].ids.begin(), m_entries[entry].ids.end());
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
    // Path compression: every node on the path is pointed straight at the root.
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
    // Union by rank hangs the lower tree under the higher one; only equal ranks make the tree
    // grow, by one.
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
    index.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        index.insert(i, signatures[i]);

    // Each e-mail i unites with every id its query returns. Two shortcuts leave the sets exactly
    // as the plain loop would: an e-mail whose signature an earlier one had asks nothing new
    // (every id it would get is already joined with that earlier one), and a candidate entry
    // already in the querying set is passed over unchecked, since uniting would change nothing.
    // Entries are united as a whole, so one of an entry's ids stands for all of them.
    UnionFind sets(n);
    auto const& entries = index.entries();
    std::vector<bool> bucket_joined(index.bucket_count(), false); // all its entries in one set
    for (std::uint32_t e = 0; e < entries.size(); ++e) {
        auto const& own = entries[e];
        // Ids were inserted in ascending order, so front() is the lowest id with this signature.
        std::uint64_t i = own.ids.front();
        for (std::uint64_t id : own.ids)
            if (id != i)
                sets.unite(i, id);
        for (std::uint32_t b : own.buckets) {
            auto const& members = index.bucket(b);
            // A bucket found fully joined in an earlier pass holds only members of one set, so
            // checking its first member is enough to know every member is already in i's set.
            if (bucket_joined[b] && sets.find(entries[members.front()].ids.front()) == sets.find(i))
                continue;
            bool all_joined = true;
            for (std::uint32_t f : members) {
                auto const& other = entries[f];
                if (sets.find(other.ids.front()) == sets.find(i))
                    continue;
                if (agreeing_positions(own.signature, other.signature) < kMinAgreeing) {
                    all_joined = false;
                    continue;
                }
                for (std::uint64_t id : other.ids)
                    sets.unite(i, id);
            }
            // A single member below the threshold keeps the bucket from being skipped later, since
            // a later entry may still agree with that member.
            bucket_joined[b] = all_joined;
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
        // Ties go to the later e-mail because of >=: with body lengths 10, 12, 12 at ids 0, 3, 5,
        // id 5 is chosen.
        std::uint64_t representative = component[0];
        for (std::uint64_t m : component) {
            if (body_lengths[m] >= body_lengths[representative])
                representative = m;
        }
        std::vector<std::uint64_t> group { representative };
        for (std::uint64_t m : component) {
            if (m == representative)
                continue;
            // Agreement is not transitive, so a chain of pairs can bring in an e-mail that differs
            // too much from the representative; such an e-mail is kept as its own group.
            if (agreeing_positions(signatures[representative], signatures[m]) < kMinAgreeing) {
                result.kept.push_back(m);
                result.groups.push_back({ m });
            } else {
                group.push_back(m);
            }
        }
        std::sort(group.begin(), group.end());
        // Only the representative's place is forced: from {0, 3, 5} with 5 as representative, the
        // swap gives {5, 3, 0}, so the ids after the first are not always ascending.
        std::swap(*std::find(group.begin(), group.end(), representative), group.front());
        result.kept.push_back(representative);
        result.groups.push_back(std::move(group));
    }
    std::sort(result.kept.begin(), result.kept.end());
    // Every e-mail that is not kept belongs to some group as a non-representative member.
    result.removed_count = n - result.kept.size();
    return result;
}

}

app::Result<DedupResult> Deduplicator::deduplicate(std::vector<ScrubbedEmail> const& emails)
{
    std::vector<std::string> texts;
    texts.reserve(emails.size());
    for (auto const& email : emails)
        texts.push_back(analysis_text(email));
    // The texts come from the scrubbed e-mails, which also supply the body lengths.
    return deduplicate_from_texts(emails, texts);
}

app::Result<DedupResult> Deduplicator::deduplicate_with_raw(std::vector<ScrubbedEmail> const& emails,
    std::vector<RawEmail> const& raw_emails)
{
    // Signatures from raw e-mails are paired with scrubbed e-mails by position, so the counts must
    // match.
    if (raw_emails.size() != emails.size())
        return app::make_error(app::ErrorKind::Dedup, "{} raw e-mails for {} scrubbed e-mails", raw_emails.size(), emails.size());
    std::vector<std::string> texts;
    texts.reserve(raw_emails.size());
    for (auto const& email : raw_emails)
        texts.push_back(analysis_text(email));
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
    // A single e-mail is returned without hashing, since it can have no duplicate.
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
