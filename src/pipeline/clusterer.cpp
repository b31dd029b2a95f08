/*
 * Groups message embeddings into themes with seeded k-means and names each theme from its
 * messages' words. cluster validates the input, picks k from the message count, flattens the
 * embeddings into one row-major matrix, fits and predicts, then passes the labels to
 * name_clusters. Naming counts terms per cluster in first-seen order, weights each count by the
 * log of k over the number of clusters that use the term, and joins the top three.
 */
#include "pipeline/clusterer.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "platform/kmeans.hpp"
#include "platform/text.hpp"

namespace pipeline {

namespace {

// The k-means seed is a constant rather than drawn per call.
constexpr std::uint64_t kSeed = 42;

// Counts in the order terms first appear, so equal scores keep a fixed order.
class TermTable {
public:
    void add(std::string term)
    {
        // A new term is stored with the index it is about to get in m_terms; for a known term the
        // map is left alone and it points at that term's existing slot.
        auto [it, inserted] = m_index.try_emplace(term, m_terms.size());
        if (inserted)
            m_terms.push_back({ std::move(term), 0.0 });
        m_terms[it->second].count += 1.0;
    }

    struct Entry {
        std::string term;
        double count;
    };
    std::vector<Entry> const& entries() const { return m_terms; }

private:
    std::unordered_map<std::string, std::size_t> m_index;
    std::vector<Entry> m_terms;
};

std::unordered_set<std::string_view> const& stop_words()
{
    // Built once on first use; a function-local static is initialised only once even with
    // concurrent callers.
    static std::unordered_set<std::string_view> const set(CLUSTER_STOP_WORDS.begin(), CLUSTER_STOP_WORDS.end());
    return set;
}

// A word's letters and digits, lower-cased; empty when it does not count as a term.
std::string theme_term(std::string_view word)
{
    std::string kept;
    kept.reserve(word.size());
    // The loop has no step of its own and relies on decode_code_point moving at past each code
    // point.
    for (std::size_t at = 0; at < word.size();) {
        char32_t code_point = platform::text::decode_code_point(word, at);
        if (platform::text::is_alphabetic(code_point) || platform::text::is_numeric(code_point))
            platform::text::append_utf8(kept, code_point);
    }
    // The length test counts bytes, so a single ASCII letter is dropped while a single two-byte
    // letter passes.
    std::string term = platform::text::to_lower_full(kept);
    if (term.size() < 2 || stop_words().contains(term))
        return {};
    return term;
}

}


std::size_t ThemeClusterer::cluster_count(std::size_t messages)
{
    // std::round rounds halves away from zero.
    auto k = static_cast<std::size_t>(std::round(std::sqrt(static_cast<double>(messages) / 2.0)));
    // Example: 200 messages give sqrt(100) = 10; 8 give 2, raised to 3; 2 give 3, then capped to
    // 2; 1000 give 22, capped at 20; zero messages give 0.
    k = std::max<std::size_t>(k, 3);
    k = std::min(k, messages);
    return std::min<std::size_t>(k, 20);
}

std::vector<std::string> ThemeClusterer::name_clusters(std::vector<std::uint64_t> const& labels, std::vector<std::string> const& texts,
    std::size_t clusters)
{
    std::vector<TermTable> tables(clusters);
    for (std::size_t i = 0; i < labels.size() && i < texts.size(); ++i) {
        // Labels at or above the cluster count are skipped instead of indexing out of range;
        // entries past the shorter of labels and texts are ignored.
        if (labels[i] >= clusters)
            continue;
        for (auto word : platform::text::split_words(texts[i])) {
            if (auto term = theme_term(word); !term.empty())
                tables[labels[i]].add(std::move(term));
        }
    }

    // For each term, how many clusters use it: a table holds each term once, so a cluster adds at
    // most 1. The keys view strings owned by the tables, which outlive this map.
    std::unordered_map<std::string_view, double> clusters_holding;
    for (auto const& table : tables)
        for (auto const& entry : table.entries())
            clusters_holding[entry.term] += 1.0;

    std::vector<std::string> names;
    names.reserve(clusters);
    for (std::size_t c = 0; c < clusters; ++c) {
        auto const& entries = tables[c].entries();
        // A cluster with no usable terms, including one no message was assigned to, gets a
        // placeholder numbered from 1.
        if (entries.empty()) {
            names.push_back(fmt::format("Cluster {}", c + 1));
            continue;
        }
        std::vector<std::pair<std::string_view, double>> scored;
        scored.reserve(entries.size());
        for (auto const& entry : entries)
            scored.emplace_back(entry.term, entry.count * std::log(static_cast<double>(clusters) / clusters_holding[entry.term]));
        // stable_sort keeps first-appearance order among equal scores, so ties resolve the same
        // way on every run.
        std::stable_sort(scored.begin(), scored.end(), [](auto const& a, auto const& b) { return a.second > b.second; });
        std::string name;
        for (std::size_t i = 0; i < std::min<std::size_t>(3, scored.size()); ++i) {
            if (i > 0)
                name += " / ";
            name += scored[i].first;
        }
        names.push_back(std::move(name));
    }
    return names;
}

app::Result<ClusterResult> ThemeClusterer::cluster(std::vector<std::vector<float>> const& embeddings, std::vector<std::string> const& texts)
{
    using app::ErrorKind;
    std::size_t const n = embeddings.size();
    if (n == 0)
        return app::make_error(ErrorKind::Cluster, "No embeddings to cluster");
    if (n != texts.size())
        return app::make_error(ErrorKind::Cluster, "Embeddings count ({}) does not match texts count ({})", n, texts.size());

    std::size_t const k = cluster_count(n);
    std::size_t const d = embeddings.front().size();
    std::size_t total = 0;
    for (auto const& embedding : embeddings)
        total += embedding.size();
    // Only the total is compared with n times the first row's width; for example 3 rows of 384
    // values must total 1152.
    if (total != n * d)
        return app::make_error(ErrorKind::Cluster, "Failed to build embedding array: incompatible shape: {} values for {} rows of {} columns",
            total, n, d);
    // Filled row by row from all values in order.
    std::vector<double> matrix;
    matrix.reserve(total);
    for (auto const& embedding : embeddings)
        matrix.insert(matrix.end(), embedding.begin(), embedding.end());

    platform::kmeans::Settings settings;
    settings.clusters = k;
    settings.runs = 10;
    settings.tolerance = 1e-4;
    settings.max_iterations = 300;
    settings.seed = kSeed;
    auto model = platform::kmeans::fit(matrix, n, d, settings);
    if (!model)
        return app::make_error(ErrorKind::Cluster, "K-means fitting failed: {}", model.error());
    // Labels come from predicting on the same matrix the model was fitted to.
    auto predicted = platform::kmeans::predict(*model, matrix, n);

    ClusterResult result;
    result.labels.assign(predicted.begin(), predicted.end());
    // Names are made for k clusters, not for the distinct labels found, so a cluster with no
    // members still receives a placeholder name.
    result.names = name_clusters(result.labels, texts, k);
    result.n_clusters = k;
    return result;
}

}
