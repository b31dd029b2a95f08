#include "commands/dedup.hpp"

#include "commands/not_built.hpp"

namespace cmd {

app::Result<std::nullptr_t> deduplicate_emails(app::Context&)
{
    return not_built(app::ErrorKind::Dedup, "deduplicate_emails");
}

app::Result<std::vector<pipeline::ScrubbedEmail>> get_deduped_emails(app::Context&)
{
    return not_built(app::ErrorKind::Dedup, "get_deduped_emails");
}

}
