#pragma once
// Themes: k-means over the messages' embeddings, each cluster named by its three most
// distinctive words (count x ln(k / clusters holding the word)). A pure function; callers
// run it on the blocking pool.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"

namespace pipeline {

struct ClusterResult {
    std::vector<std::uint64_t> labels; // one per message, each below n_clusters
    std::vector<std::string> names;    // one per cluster
    std::uint64_t n_clusters = 0;
};

// Words that never name a theme.
inline constexpr std::array<std::string_view, 91> CLUSTER_STOP_WORDS = {
    "the", "a", "an", "is", "are", "was", "were", "be", "been", "being", "have", "has", "had", "do", "does", "did",
    "will", "would", "could", "should", "may", "might", "shall", "can", "to", "of", "in", "for", "on", "with", "at",
    "by", "from", "as", "into", "through", "during", "before", "after", "above", "below", "between", "out", "off",
    "over", "under", "again", "further", "then", "once", "this", "that", "these", "those", "i", "me", "my", "we",
    "our", "you", "your", "he", "him", "his", "she", "her", "it", "its", "they", "them", "their", "what", "which",
    "who", "whom", "and", "but", "or", "nor", "not", "so", "very", "just", "about", "up", "than", "too", "re",
    "subject", "sent", "email",
};

class ThemeClusterer {
public:
    // The number of clusters for n messages: round(sqrt(n / 2)), at least 3, at most n and 20.
    static std::size_t cluster_count(std::size_t messages);

    // `texts[i]` is the analysis text of the message whose embedding is `embeddings[i]`.
    // Fails (kind Cluster) with no embeddings, a count mismatch, or ragged embeddings.
    static app::Result<ClusterResult> cluster(std::vector<std::vector<float>> const& embeddings, std::vector<std::string> const& texts);

    // The theme names for given labels (exposed for tests).
    static std::vector<std::string> name_clusters(std::vector<std::uint64_t> const& labels, std::vector<std::string> const& texts, std::size_t clusters);
};

}
