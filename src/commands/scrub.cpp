#include "commands/scrub.hpp"

#include "commands/not_built.hpp"

namespace cmd {

using app::ErrorKind;
using pipeline::ScrubbedEmail;

app::Result<std::vector<ScrubbedEmail>> scrub_emails(app::Context&)
{
    return not_built(ErrorKind::Scrub, "scrub_emails");
}

app::Result<std::vector<ScrubbedEmail>> get_scrubbed_emails(app::Context&)
{
    return not_built(ErrorKind::Scrub, "get_scrubbed_emails");
}

app::Result<std::uint64_t> save_reviewed_emails(app::Context&, std::vector<ScrubbedEmail>)
{
    return not_built(ErrorKind::Scrub, "save_reviewed_emails");
}

app::Result<std::uint64_t> save_interrogation_results(app::Context&, std::vector<ScrubbedEmail>)
{
    return not_built(ErrorKind::Scrub, "save_interrogation_results");
}

app::Result<std::nullptr_t> update_settings(app::Context&, bool)
{
    return not_built(ErrorKind::Scrub, "update_settings");
}

}
