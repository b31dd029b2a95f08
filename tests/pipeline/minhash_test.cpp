/*
 * Tests MinHash near-duplicate detection and the grouping built on it. They cover how texts become
 * shingles and signatures, when the banded index returns a stored id, and which message each group
 * keeps. Two helpers hold the checks that recur: `expect_partition` checks the shape every
 * `DedupResult` must have, and `plain_grouping` is a direct reference loop. The randomised tests
 * compare `minhash::group_signatures` and `Deduplicator` against that reference loop. Body lengths
 * come from `with_body_length` and decide each group's kept message, while unique words from
 * `FreshWords` fix how many shingles two texts share.
 */
#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pipeline/minhash.hpp"

using pipeline::DedupResult;
using pipeline::Deduplicator;
using pipeline::ScrubbedEmail;
namespace minhash = pipeline::minhash;
using minhash::Signature;

namespace {

// Only the body is filled, with `length` copies of 'x'. The tests use it purely for its size,
// which decides which message a group keeps.
ScrubbedEmail with_body_length(std::size_t length)
{
    ScrubbedEmail email;
    email.body_scrubbed.assign(length, 'x');
    return email;
}

// Hands out words never handed out before, so texts share shingles only where meant.
class FreshWords {
public:
    // Words are "w0", "w1", … taken from one running counter, so no two calls on the same object
    // ever return the same word.
    std::vector<std::string> take(std::size_t count)
    {
        std::vector<std::string> words;
        for (std::size_t i = 0; i < count; ++i)
            words.push_back(fmt::format("w{}", m_next++));
        return words;
    }

private:
    std::size_t m_next = 0;
};

std::string join(std::vector<std::string> const& words)
{
    return fmt::format("{}", fmt::join(words, " "));
}

// Counts each distinct shingle once, then returns shared / (|A| + |B| − shared). For example, 190
// shared of 195 per side gives 190 / 200 = 0.95.
double exact_jaccard(std::string_view a, std::string_view b)
{
    auto shingles_a = minhash::shingles(a);
    auto shingles_b = minhash::shingles(b);
    std::set<std::string> set_a(shingles_a.begin(), shingles_a.end());
    std::set<std::string> set_b(shingles_b.begin(), shingles_b.end());
    std::size_t shared = 0;
    for (auto const& s : set_a)
        shared += set_b.count(s);
    return static_cast<double>(shared) / static_cast<double>(set_a.size() + set_b.size() - shared);
}

// Checks that the groups partition 0..n−1 and that each group's front is kept. It also checks that
// `kept` is sorted without repeats and holds one entry per group, and that kept plus removed
// equals n. The ASSERTs end the helper early, not the calling test.
void expect_partition(DedupResult const& result, std::size_t n)
{
    std::vector<int> seen(n, 0);
    for (auto const& group : result.groups) {
        ASSERT_FALSE(group.empty());
        for (auto index : group) {
            ASSERT_LT(index, n);
            ++seen[index];
        }
        EXPECT_TRUE(std::binary_search(result.kept.begin(), result.kept.end(), group.front()));
    }
    // `seen` has n slots, so n slots equal to 1 means every index lies in exactly one group.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<std::ptrdiff_t>(n));
    EXPECT_TRUE(std::is_sorted(result.kept.begin(), result.kept.end()));
    EXPECT_EQ(std::adjacent_find(result.kept.begin(), result.kept.end()), result.kept.end());
    EXPECT_EQ(result.groups.size(), result.kept.size());
    EXPECT_EQ(result.removed_count + result.kept.size(), n);
}

// The grouping written the plain way: every e-mail queried, every returned id united.
DedupResult plain_grouping(std::vector<Signature> const& signatures, std::vector<std::size_t> const& lengths)
{
    std::size_t n = signatures.size();
    minhash::BandedIndex index;
    for (std::size_t i = 0; i < n; ++i)
        index.insert(i, signatures[i]);
    // Every returned id is united, so messages linked only through a chain end up in one
    // component.
    minhash::UnionFind sets(n);
    for (std::size_t i = 0; i < n; ++i)
        for (auto j : index.query(signatures[i]))
            if (j != i)
                sets.unite(i, j);
    // Indexed by root id; slots of non-root ids stay empty and are skipped below.
    std::vector<std::vector<std::uint64_t>> members(n);
    for (std::size_t i = 0; i < n; ++i)
        members[sets.find(i)].push_back(i);
    DedupResult result;
    for (auto const& component : members) {
        if (component.empty())
            continue;
        // Members were pushed in ascending order and `>=` moves on ties, so the last of the
        // longest bodies wins. With lengths {4, 4}, index 1 is kept.
        std::uint64_t r = component[0];
        for (auto m : component)
            if (lengths[m] >= lengths[r])
                r = m;
        std::vector<std::uint64_t> group;
        for (auto m : component) {
            // Any member agreeing with the representative on fewer than 75% of positions becomes
            // its own kept singleton. It goes into `result.groups` before its component's main
            // group.
            if (m != r && minhash::agreement(signatures[r], signatures[m]) < 0.75) {
                result.kept.push_back(m);
                result.groups.push_back({ m });
            } else {
                group.push_back(m);
            }
        }
        // Moves the representative to the front by swapping it with the first member. For {2, 5,
        // 7, 9} with r = 7 this gives {7, 5, 2, 9}.
        std::swap(*std::find(group.begin(), group.end(), r), group.front());
        result.kept.push_back(r);
        result.groups.push_back(group);
    }
    // Only `kept` is sorted; groups stay in root order.
    std::sort(result.kept.begin(), result.kept.end());
    result.removed_count = n - result.kept.size();
    return result;
}

}

// Texts under three words yield one shingle: the whole text, white space untouched. From three
// words, white-space runs, including tab, newline and U+00A0, act as one break, and each window of
// three words is a shingle.
TEST(MinHash, Shingles)
{
    struct Case {
        char const* name;
        char const* text;
        std::vector<std::string> shingles;
    };
    Case const cases[] = {
        { "empty text", "", { "" } },
        { "one blank", " ", { " " } },
        { "two words keep their white space", "  Hello \t there ", { "  Hello \t there " } },
        { "three words", "a b c", { "a b c" } },
        { "runs of white space collapse", " one\t two \n\nthree\u00A0four  ", { "one two three", "two three four" } },
        { "case is kept", "The Cat sat", { "The Cat sat" } },
        { "repeats stay in the list", "x y x y x", { "x y x", "y x y", "x y x" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(minhash::shingles(c.text), c.shingles);
        // The fast path hashes exactly these shingles.
        std::vector<std::uint64_t> keys;
        // Keys are built from the expected shingles, so a key mismatch cannot be masked by a
        // matching shingle mismatch.
        for (auto const& shingle : c.shingles)
            keys.push_back(minhash::shingle_key(shingle));
        EXPECT_EQ(minhash::shingle_keys(c.text), keys);
    }
}

TEST(MinHash, SignatureIsFixedAndWhiteSpaceInsensitiveFromThreeWords)
{
    EXPECT_EQ(minhash::signature("one two three four"), minhash::signature("one  two\tthree\nfour"));
    // Under three words the whole text is the shingle, so doubling a blank changes the signature.
    EXPECT_NE(minhash::signature("one two"), minhash::signature("one  two"));
    EXPECT_NE(minhash::signature("Hello there"), minhash::signature("hello there"));
    EXPECT_NE(minhash::signature("a b c"), minhash::signature("a c b"));
    // Fixed family: values pinned, so a seed taken at run time or a changed family shows here.
    auto sig = minhash::signature("the quick brown fox jumps over the lazy dog");
    EXPECT_EQ(sig[0], 756088842u);
    EXPECT_EQ(sig[1], 500836034u);
    EXPECT_EQ(sig[99], 588532685u);
    // Over 90 distinct values among 100 shows the hash functions do not collapse onto each other.
    std::set<std::uint32_t> distinct(sig.begin(), sig.end());
    EXPECT_GT(distinct.size(), 90u); // the 100 functions differ
}

// The base signature holds 0..99. `changed` adds 1000 at the given positions, so exactly those
// positions disagree with the base.
TEST(MinHash, IndexQueryNeedsABandAndThreeQuartersAgreement)
{
    Signature base;
    for (std::size_t i = 0; i < base.size(); ++i)
        base[i] = static_cast<std::uint32_t>(i);
    auto changed = [&](std::vector<std::size_t> positions) {
        Signature s = base;
        for (auto p : positions)
            s[p] += 1000;
        return s;
    };
    auto range = [](std::size_t from, std::size_t to) {
        std::vector<std::size_t> r;
        for (std::size_t i = from; i < to; ++i)
            r.push_back(i);
        return r;
    };
    // Positions 0, 5, 10, …, 95 touch every band of ten once each, leaving 80 agreeing positions
    // but no whole band.
    std::vector<std::size_t> two_per_band;
    for (std::size_t band = 0; band < 10; ++band) {
        two_per_band.push_back(band * 10);
        two_per_band.push_back(band * 10 + 5);
    }
    struct Case {
        char const* name;
        Signature query;
        bool found;
    };
    Case const cases[] = {
        { "identical", base, true },
        { "band 0 equal, 80 agree", changed(range(10, 30)), true },
        { "band 9 equal, exactly 75 agree", changed(range(0, 25)), true },
        { "band 9 equal, 74 agree", changed(range(0, 26)), false },
        { "80 agree but no band whole", changed(two_per_band), false },
        { "nothing shared", changed(range(0, 100)), false },
    };
    minhash::BandedIndex index;
    index.insert(42, base);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto ids = index.query(c.query);
        EXPECT_EQ(ids, c.found ? std::vector<std::uint64_t> { 42 } : std::vector<std::uint64_t> {});
    }
    EXPECT_DOUBLE_EQ(minhash::agreement(base, changed(range(0, 25))), 0.75);
}

TEST(Deduplicator, GroupingRules)
{
    // Words carry the index, so these texts share no three-word window with each other or with the
    // repeated text.
    auto distinct = [](int i) { return fmt::format("unrelated text number{} with words{} of its own{}", i, i, i); };
    struct Case {
        char const* name;
        std::vector<std::string> texts;
        std::vector<std::size_t> body_lengths;
        DedupResult expected;
    };
    // Indices 2, 5, 7 and 9 are identical with body lengths 5, 5, 8 and 5, so 7 is kept and the
    // group is ordered {7, 5, 2, 9}. That removes 3 and leaves seven kept.
    std::vector<std::string> four_of_ten;
    for (int i = 0; i < 10; ++i)
        four_of_ten.push_back(i == 2 || i == 5 || i == 7 || i == 9 ? "the same words in all four" : distinct(i));
    Case const cases[] = {
        { "no e-mails", {}, {}, { {}, {}, 0 } },
        { "one e-mail", { "anything" }, { 3 }, { { 0 }, { { 0 } }, 0 } },
        { "identical, longer body kept", { "same text here", "same text here" }, { 9, 4 }, { { 0 }, { { 0, 1 } }, 1 } },
        { "identical, equal bodies: higher index kept", { "same text here", "same text here" }, { 4, 4 }, { { 1 }, { { 1, 0 } }, 1 } },
        { "short texts differing in case", { "Hello there", "hello there" }, { 1, 1 }, { { 0, 1 }, { { 0 }, { 1 } }, 0 } },
        { "empty subject and body match", { " ", " " }, { 0, 0 }, { { 1 }, { { 1, 0 } }, 1 } },
        { "white space runs from three words", { "one two three four", "one\ttwo  three\n\nfour" }, { 1, 2 }, { { 1 }, { { 1, 0 } }, 1 } },
        { "two words keep their white space", { "one two", "one  two" }, { 1, 2 }, { { 0, 1 }, { { 0 }, { 1 } }, 0 } },
        { "representative 7 of 2, 5, 7, 9", four_of_ten, { 1, 1, 5, 1, 1, 5, 1, 8, 1, 5 },
            { { 0, 1, 3, 4, 6, 7, 8 }, { { 0 }, { 1 }, { 7, 5, 2, 9 }, { 3 }, { 4 }, { 6 }, { 8 } }, 3 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ScrubbedEmail> emails;
        // The e-mails supply only body lengths; the compared text comes from `c.texts`.
        for (auto length : c.body_lengths)
            emails.push_back(with_body_length(length));
        auto result = Deduplicator::deduplicate_from_texts(emails, c.texts);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, c.expected);
    }
}

// 3000 equal two-word texts with equal bodies collapse into one group kept at index 2999, the
// highest. The extra message, index 3000, shares no three-word window with them and stays alone.
TEST(Deduplicator, ManyIdenticalMessagesFormOneGroup)
{
    // Auto-replies and one-word answers repeat by the thousand in a sent folder.
    constexpr std::size_t kCount = 3000;
    std::vector<ScrubbedEmail> emails(kCount, with_body_length(6));
    std::vector<std::string> texts(kCount, "Re: Thanks!");
    emails.push_back(with_body_length(6));
    texts.push_back("Thanks! See you at [ADDRESS] on Monday then");
    auto result = Deduplicator::deduplicate_from_texts(emails, texts);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->kept, (std::vector<std::uint64_t> { kCount - 1, kCount }));
    ASSERT_EQ(result->groups.size(), 2u);
    EXPECT_EQ(result->groups[0].size(), kCount);
    EXPECT_EQ(result->groups[0].front(), kCount - 1);
    EXPECT_EQ(result->removed_count, kCount - 1);
}

TEST(Deduplicator, MembersUnlikeTheRepresentativeStayOnTheirOwn)
{
    // A chain: a ~ b (80 agree), b ~ c (80 agree), a vs c only 60.
    Signature a;
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = static_cast<std::uint32_t>(i);
    Signature b = a;
    for (std::size_t i = 10; i < 30; ++i)
        b[i] += 1000;
    Signature c = b;
    for (std::size_t i = 30; i < 50; ++i)
        c[i] += 1000;
    std::vector<Signature> const signatures { a, b, c };
    struct Case {
        char const* name;
        std::vector<std::size_t> body_lengths;
        DedupResult expected;
    };
    Case const cases[] = {
        { "middle of the chain kept: one group", { 1, 5, 1 }, { { 1 }, { { 1, 0, 2 } }, 2 } },
        { "end of the chain kept: the far end splits off first", { 5, 1, 1 }, { { 0, 2 }, { { 2 }, { 0, 1 } }, 1 } },
    };
    for (auto const& cs : cases) {
        SCOPED_TRACE(cs.name);
        EXPECT_EQ(minhash::group_signatures(signatures, cs.body_lengths), cs.expected);
    }
}

TEST(Deduplicator, KnownJaccardAroundTheThreshold)
{
    // Pairs S+X and S+Y of fresh words: 200 shingles in the union, 200*J of them shared.
    // Ideal MinHash with these bands passes about 1.00, 0.99, 0.89, 0.32, 0.01 and 0 of the
    // pairs; the fixed family must come close (a weak or correlated family drifts far off).
    struct Case {
        double jaccard;
        double min_rate;
        double max_rate;
    };
    constexpr Case kCases[] = {
        { 0.95, 0.97, 1.0 },
        { 0.90, 0.95, 1.0 },
        { 0.85, 0.80, 0.95 },
        { 0.75, 0.20, 0.45 },
        { 0.65, 0.0, 0.06 },
        { 0.50, 0.0, 0.01 },
    };
    // Two hundred pairs per level give rates in steps of 0.005, fine enough for the bounds above.
    constexpr int kPairs = 200;
    FreshWords fresh;
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.jaccard);
        // For J = 0.85: 170 shared, tail 15. Each text has 172 + 15 words and so 185 shingles. 170
        // of these are shared, giving a union of 170 + 30 = 200.
        auto shared = static_cast<std::size_t>(c.jaccard * 200 + 0.5);
        std::size_t tail = (200 - shared) / 2;
        int grouped = 0;
        for (int pair = 0; pair < kPairs; ++pair) {
            // shared + 2 words form exactly `shared` three-word windows. Windows that reach into
            // the fresh tail are unique to one text.
            auto common = fresh.take(shared + 2);
            std::string text_a = join(common) + " " + join(fresh.take(tail));
            std::string text_b = join(common) + " " + join(fresh.take(tail));
            if (pair == 0) {
                ASSERT_DOUBLE_EQ(exact_jaccard(text_a, text_b), c.jaccard);
            }
            auto result = Deduplicator::deduplicate_from_texts({ with_body_length(1), with_body_length(2) }, { text_a, text_b });
            ASSERT_TRUE(result.has_value());
            // With body lengths 1 and 2, one removal means the pair was grouped.
            grouped += result->removed_count == 1;
        }
        double rate = static_cast<double>(grouped) / kPairs;
        EXPECT_GE(rate, c.min_rate);
        EXPECT_LE(rate, c.max_rate);
    }
}

TEST(Deduplicator, RandomListsArePartitioned)
{
    // A fixed seed makes every run draw the same lists.
    std::mt19937 random(20261216);
    auto pick = [&](std::size_t bound) { return static_cast<std::size_t>(random() % bound); };
    constexpr char const* kVocabulary[] = { "please", "review", "the", "draft", "contract", "before", "Friday", "thanks",
        "meeting", "notes", "attached", "[PERSON_1]", "[EMAIL]", "regards", "budget", "for", "Q3" };
    for (int list = 0; list < 60; ++list) {
        SCOPED_TRACE(list);
        std::size_t n = 2 + pick(40);
        std::vector<std::string> texts;
        std::vector<ScrubbedEmail> emails;
        for (std::size_t i = 0; i < n; ++i) {
            std::string text;
            // About a third of messages copy an earlier text, and half of those add words, giving
            // exact and near repeats. The rest draw 0–24 words from a small vocabulary, so empty
            // and short texts occur too.
            if (!texts.empty() && pick(3) == 0) {
                // A near or exact copy of an earlier message.
                text = texts[pick(texts.size())];
                if (pick(2) == 0)
                    text += " and one more";
            } else {
                std::size_t words = pick(25);
                for (std::size_t w = 0; w < words; ++w)
                    text += std::string(w ? " " : "") + kVocabulary[pick(std::size(kVocabulary))];
            }
            texts.push_back(text);
            // Lengths 0–3 make equal bodies common, which exercises the tie rule.
            emails.push_back(with_body_length(pick(4)));
        }
        auto result = Deduplicator::deduplicate_from_texts(emails, texts);
        ASSERT_TRUE(result.has_value());
        expect_partition(*result, n);
        // The same groups as the plain loop; only the order of whole groups may differ.
        std::vector<Signature> signatures;
        std::vector<std::size_t> lengths;
        for (std::size_t i = 0; i < n; ++i) {
            signatures.push_back(minhash::signature(texts[i]));
            lengths.push_back(emails[i].body_scrubbed.size());
        }
        auto plain = plain_grouping(signatures, lengths);
        EXPECT_EQ(result->kept, plain.kept);
        // Groups are sorted as whole vectors, so only the order between groups is ignored, not the
        // order inside one.
        auto sorted_groups = [](auto groups) {
            std::sort(groups.begin(), groups.end());
            return groups;
        };
        EXPECT_EQ(sorted_groups(result->groups), sorted_groups(plain.groups));
        // Whoever is removed agrees with its group's kept message.
        for (auto const& group : result->groups) {
            // Position 0 of each group is its kept message; every other member must agree with it
            // on at least 75% of positions.
            for (std::size_t k = 1; k < group.size(); ++k)
                EXPECT_GE(minhash::agreement(minhash::signature(texts[group[0]]), minhash::signature(texts[group[k]])), 0.75);
        }
    }
}

TEST(Deduplicator, ShortcutsMatchThePlainLoopOnCloseSignatures)
{
    // Mutants of a few bases, 0 to 40 positions changed: many shared bands, many pairs just
    // above or below 75 agreeing positions, chains, split-offs and exact repeats.
    std::mt19937 random(75);
    for (int list = 0; list < 40; ++list) {
        SCOPED_TRACE(list);
        // One to three random bases; mutants of the same base share many bands.
        std::vector<Signature> bases(1 + random() % 3);
        for (auto& base : bases)
            for (auto& value : base)
                value = static_cast<std::uint32_t>(random());
        std::size_t n = 2 + random() % 60;
        std::vector<Signature> signatures;
        std::vector<std::size_t> lengths;
        for (std::size_t i = 0; i < n; ++i) {
            // A quarter of the time an earlier signature, possibly already a mutant, is copied.
            // This produces exact repeats and chains of mutants.
            Signature s = random() % 4 == 0 && !signatures.empty() ? signatures[random() % signatures.size()] : bases[random() % bases.size()];
            // Up to 40 positions are overwritten with values 0–3. Mutants often hit the same value
            // and stay equal there, which puts many pairs near the 75-position line.
            for (std::size_t change = random() % 41; change > 0; --change)
                s[random() % s.size()] = static_cast<std::uint32_t>(random() % 4); // few values: changes recur
            signatures.push_back(s);
            lengths.push_back(random() % 5);
        }
        auto result = minhash::group_signatures(signatures, lengths);
        expect_partition(result, n);
        auto plain = plain_grouping(signatures, lengths);
        EXPECT_EQ(result.kept, plain.kept);
        std::sort(result.groups.begin(), result.groups.end());
        std::sort(plain.groups.begin(), plain.groups.end());
        EXPECT_EQ(result.groups, plain.groups);
    }
}

TEST(Deduplicator, TextsComeFromTheRightFields)
{
    ScrubbedEmail a = with_body_length(0);
    ScrubbedEmail b = with_body_length(0);
    a.subject_scrubbed = "status";
    a.body_scrubbed = "update for the week";
    b.subject_scrubbed = "status update";
    b.body_scrubbed = "for the week";
    // Subject, one blank, body: both read "status update for the week".
    auto scrubbed = Deduplicator::deduplicate({ a, b });
    ASSERT_TRUE(scrubbed.has_value());
    EXPECT_EQ(scrubbed->removed_count, 1u);

    pipeline::RawEmail raw_a { "1", "", {}, {}, "one", "", "two three four", "" };
    pipeline::RawEmail raw_b { "2", "", {}, {}, "five", "", "six seven eight", "" };
    // The raw records' texts share no words, so nothing is removed even though the scrubbed texts
    // match.
    auto on_raw = Deduplicator::deduplicate_with_raw({ a, b }, { raw_a, raw_b });
    ASSERT_TRUE(on_raw.has_value());
    EXPECT_EQ(on_raw->removed_count, 0u);

    // One raw record for two scrubbed e-mails must fail with a Dedup error rather than pair
    // records wrongly.
    auto mismatched = Deduplicator::deduplicate_with_raw({ a, b }, { raw_a });
    ASSERT_FALSE(mismatched.has_value());
    EXPECT_EQ(mismatched.error().kind(), app::ErrorKind::Dedup);
}
