#pragma once
// Near-duplicate detection over e-mail texts. Each text becomes the set of its 3-word windows
// ("shingles"); a MinHash signature of 100 32-bit values estimates how much two such sets
// overlap; a banded index (10 bands of 10 rows) proposes candidates, union-find joins them,
// and each group keeps the message with the longest scrubbed body.
//
// Everything here is a pure function of its arguments: no state outlives a call, no locks,
// safe to call from any thread. The hash family is fixed at compile time, so the same text
// gives the same signature in every call and every process. The operations never fail on
// their own; their error result only reports a caller's list of the wrong length.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "errors.hpp"
#include "pipeline/email.hpp"

namespace pipeline {

struct DedupResult {
    std::vector<std::uint64_t> kept;                 // ascending, no repeats
    std::vector<std::vector<std::uint64_t>> groups;  // every index once; the kept one first
    std::uint64_t removed_count = 0;                 // n - kept.size()

    bool operator==(DedupResult const&) const = default;
};

namespace minhash {

inline constexpr std::size_t kShingleWords = 3;
inline constexpr std::size_t kHashCount = 100;
inline constexpr std::size_t kBands = 10;
inline constexpr std::size_t kRows = 10;
inline constexpr double kThreshold = 0.75;
static_assert(kBands * kRows == kHashCount);

using Signature = std::array<std::uint32_t, kHashCount>;

// The shingles of a text, in text order, repeats included. Words come from split_words; with
// three or more words each window of three is joined with one blank, otherwise the whole text
// as given (white space included) is the only shingle.
//   "a  b\tc d" -> {"a b c", "b c d"}     " a b" -> {" a b"}     "" -> {""}
std::vector<std::string> shingles(std::string_view text);

// The 64-bit key a shingle is hashed through: equal shingles give equal keys.
std::uint64_t shingle_key(std::string_view shingle);

// shingle_key of every shingle of `text`, in the order of `shingles(text)`, without building
// the shingle strings.
std::vector<std::uint64_t> shingle_keys(std::string_view text);

// For each of the 100 hash functions, its smallest value over `keys` (all ones when empty).
Signature signature_of_keys(std::span<std::uint64_t const> keys);

Signature signature(std::string_view text);

// Share of the 100 positions where the two signatures hold the same value.
double agreement(Signature const& a, Signature const& b);

// Stores signatures by id and finds those that equal a queried signature in every row of at
// least one band and agree with it in at least 75 of the 100 positions. Bucket keys are the
// band values themselves, compared exactly. Equal signatures share one entry, so a run of
// identical messages costs one entry, not one per message.
class BandedIndex {
public:
    using Band = std::array<std::uint32_t, kRows>;

    // One distinct signature and the ids stored with it, in insertion order.
    struct Entry {
        Signature signature;
        std::vector<std::uint64_t> ids;
        std::array<std::uint32_t, kBands> buckets; // the bucket of each band
    };

    // Room for `count` signatures without rehashing.
    void reserve(std::size_t count);
    void insert(std::uint64_t id, Signature const& signature);

    // Matching ids in ascending order, the queried signature's own id included when stored.
    std::vector<std::uint64_t> query(Signature const& signature) const;

    // The parts a caller needs to walk candidates itself: entries in order of creation, and
    // for a signature the buckets (one per band at most) of entries sharing that band exactly;
    // a stored entry lists its own buckets.
    std::vector<Entry> const& entries() const { return m_entries; }
    std::size_t bucket_count() const { return m_buckets.size(); }
    std::vector<std::uint32_t> const& bucket(std::uint32_t index) const { return m_buckets[index]; }
    void buckets_of(Signature const& signature, std::vector<std::uint32_t>& out) const;

private:
    struct ArrayHash {
        std::size_t operator()(Band const& band) const;
        std::size_t operator()(Signature const& signature) const;
    };

    std::vector<Entry> m_entries;
    std::unordered_map<Signature, std::uint32_t, ArrayHash> m_entry_of;
    std::array<std::unordered_map<Band, std::uint32_t, ArrayHash>, kBands> m_bucket_of;
    std::vector<std::vector<std::uint32_t>> m_buckets; // entry indices
};

// Disjoint sets over 0..n-1, union by rank with full path compression.
class UnionFind {
public:
    explicit UnionFind(std::size_t n);

    // The root of `index`'s set; every element on the way is re-pointed at it. `index` < n.
    std::uint64_t find(std::uint64_t index);

    // Joins the sets of a and b; on equal ranks a's root becomes the root.
    void unite(std::uint64_t a, std::uint64_t b);

private:
    std::vector<std::uint64_t> m_parent;
    std::vector<std::uint64_t> m_rank;
};

// The grouping behind deduplicate_from_texts, from one signature and one scrubbed body length
// (in bytes) per e-mail. Both spans have the same length n >= 2.
DedupResult group_signatures(std::span<Signature const> signatures, std::span<std::size_t const> body_lengths);

}

// The three de-duplication entry points. Similarity is judged on the texts; the kept message
// of a group is always the one with the longest scrubbed body (the highest index on a tie).
struct Deduplicator {
    // Texts: analysis_text of each record.
    static app::Result<DedupResult> deduplicate(std::vector<ScrubbedEmail> const& emails);

    // Texts: subject + " " + body of the raw e-mail at the same index; the lists must have
    // the same length.
    static app::Result<DedupResult> deduplicate_with_raw(std::vector<ScrubbedEmail> const& emails,
        std::vector<RawEmail> const& raw_emails);

    // One text per e-mail, index-aligned with `emails`.
    static app::Result<DedupResult> deduplicate_from_texts(std::vector<ScrubbedEmail> const& emails,
        std::vector<std::string> const& texts);
};

}
