#include "commands/cluster.hpp"

#include "commands/not_built.hpp"

namespace cmd {

using app::ErrorKind;

app::Result<std::nullptr_t> cluster_emails(app::Context&)
{
    return not_built(ErrorKind::Cluster, "cluster_emails");
}

app::Result<std::vector<std::uint64_t>> get_cluster_labels(app::Context&)
{
    return not_built(ErrorKind::Cluster, "get_cluster_labels");
}

app::Result<std::vector<pipeline::ScrubbedEmail>> get_cluster_emails(app::Context&, std::uint64_t)
{
    return not_built(ErrorKind::Cluster, "get_cluster_emails");
}

}
