#include "commands/classify.hpp"

#include "commands/not_built.hpp"

namespace cmd {

app::Result<std::nullptr_t> classify_emails(app::Context&, std::optional<std::string>, std::optional<std::string>)
{
    return not_built(app::ErrorKind::Classify, "classify_emails");
}

app::Result<std::nullptr_t> get_email_classifications(app::Context&)
{
    return not_built(app::ErrorKind::Classify, "get_email_classifications");
}

}
