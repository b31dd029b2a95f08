#pragma once
// Themes over the embeddings.

#include <cstdint>
#include <vector>

#include "context.hpp"
#include "errors.hpp"
#include "pipeline/email.hpp"

namespace cmd {

app::Result<std::nullptr_t> cluster_emails(app::Context& context);
app::Result<std::vector<std::uint64_t>> get_cluster_labels(app::Context& context);
app::Result<std::vector<pipeline::ScrubbedEmail>> get_cluster_emails(app::Context& context, std::uint64_t cluster_id);

}
