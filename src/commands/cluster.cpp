#include "commands/cluster.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "blocking_work.hpp"
#include "pipeline/clusterer.hpp"
#include "stale_input.hpp"

namespace cmd {

using app::ErrorKind;

namespace {

// One row per cluster number below `count`, with its stored name and how many labels carry it.
std::vector<ClusterInfo> rows_for(std::vector<std::size_t> const& labels, std::vector<std::string> const& names, std::size_t count)
{
    std::vector<ClusterInfo> rows;
    rows.reserve(count);
    for (std::size_t c = 0; c < count; ++c) {
        ClusterInfo row;
        row.cluster_id = c;
        row.name = c < names.size() ? names[c] : fmt::format("Cluster {}", c);
        row.email_count = static_cast<std::uint64_t>(std::count(labels.begin(), labels.end(), c));
        rows.push_back(std::move(row));
    }
    return rows;
}

}

void write_json(platform::json::Writer& writer, ClusterInfo const& info)
{
    writer.begin_object();
    writer.key("cluster_id");
    writer.unsigned_integer(info.cluster_id);
    writer.key("name");
    writer.string(info.name);
    writer.key("email_count");
    writer.unsigned_integer(info.email_count);
    writer.end_object();
}

app::Result<std::vector<ClusterInfo>> cluster_emails(app::Context& context)
{
    auto& state = context.state;
    // Read before the embeddings, so that a change between the two is seen at the end.
    std::uint64_t const generation = state.embeddings_generation.copy();
    auto embeddings = state.embeddings.copy();
    if (embeddings.empty())
        return app::make_error(ErrorKind::Cluster, "No embeddings available. Run embedding first.");

    {
        // In declaration order (see the locking rule in state.hpp); a clustering that stores
        // meanwhile changes all three together.
        auto labels = state.cluster_labels.lock();
        auto names = state.cluster_names.lock();
        auto clusters_generation = state.clusters_generation.lock();
        if (!labels->empty() && *clusters_generation == generation && !names->empty()) {
            std::size_t highest = *std::max_element(labels->begin(), labels->end());
            return rows_for(*labels, *names, highest + 1);
        }
    }

    std::vector<std::string> texts;
    {
        auto deduped = state.deduped_emails.copy();
        texts.reserve(deduped.size());
        for (auto const& email : deduped)
            texts.push_back(pipeline::analysis_text(email));
    }

    auto outcome = TRY(app::run_blocking(context.blocking, { ErrorKind::Cluster, "Clustering task panicked" },
        [&] { return pipeline::ThemeClusterer::cluster(embeddings, texts); }));
    if (!outcome)
        return app::make_error(ErrorKind::Cluster, "Clustering failed: {}", outcome.error());
    pipeline::ClusterResult result = std::move(*outcome);
    std::vector<std::size_t> labels(result.labels.begin(), result.labels.end());
    auto rows = rows_for(labels, result.names, result.n_clusters);

    std::vector<std::size_t> old_labels; // freed after the locks are released
    std::vector<std::string> old_names;
    {
        // Every generation's embeddings are stored once, by the embedding that advances it to
        // that value, and an intake only empties them: while the generation is still the one
        // read first and embeddings are stored, they are the ones clustered, and the
        // de-duplicated list is theirs.
        auto stored_embeddings = state.embeddings.lock();
        auto stored_labels = state.cluster_labels.lock();
        auto stored_names = state.cluster_names.lock();
        auto current_generation = state.embeddings_generation.lock();
        auto clusters_generation = state.clusters_generation.lock();
        if (*current_generation != generation || stored_embeddings->empty())
            return app::input_changed(app::kClustering);
        old_labels = std::exchange(*stored_labels, std::move(labels));
        old_names = std::exchange(*stored_names, std::move(result.names));
        *clusters_generation = generation;
    }
    return rows;
}

app::Result<std::vector<std::uint64_t>> get_cluster_labels(app::Context& context)
{
    auto labels = context.state.cluster_labels.copy();
    return std::vector<std::uint64_t>(labels.begin(), labels.end());
}

app::Result<std::vector<pipeline::ScrubbedEmail>> get_cluster_emails(app::Context& context, std::uint64_t cluster_id)
{
    auto labels = context.state.cluster_labels.copy();
    if (labels.empty())
        return app::make_error(ErrorKind::Cluster, "No cluster labels available. Run clustering first.");
    auto deduped = context.state.deduped_emails.copy();
    std::vector<pipeline::ScrubbedEmail> members;
    for (std::size_t i = 0; i < labels.size() && i < deduped.size(); ++i) {
        if (labels[i] == cluster_id)
            members.push_back(deduped[i]);
    }
    return members;
}

}
