#pragma once
// Themes over the embeddings: cluster (or reuse the stored clusters while the embeddings are
// unchanged), the stored cluster numbers, and the messages of one cluster.

#include <cstdint>
#include <string>
#include <vector>

#include "context.hpp"
#include "errors.hpp"
#include "pipeline/email.hpp"
#include "platform/json_writer.hpp"

namespace cmd {

struct ClusterInfo {
    std::uint64_t cluster_id = 0;
    std::string name;
    std::uint64_t email_count = 0;

    bool operator==(ClusterInfo const&) const = default;
};

void write_json(platform::json::Writer& writer, ClusterInfo const& info);

app::Result<std::vector<ClusterInfo>> cluster_emails(app::Context& context);
app::Result<std::vector<std::uint64_t>> get_cluster_labels(app::Context& context);
app::Result<std::vector<pipeline::ScrubbedEmail>> get_cluster_emails(app::Context& context, std::uint64_t cluster_id);

}
