#pragma once
// Work/personal labels for the de-duplicated messages.

#include <optional>
#include <string>

#include "context.hpp"
#include "errors.hpp"

namespace cmd {

app::Result<std::nullptr_t> classify_emails(app::Context& context, std::optional<std::string> job_title,
    std::optional<std::string> industry);
app::Result<std::nullptr_t> get_email_classifications(app::Context& context);

}
