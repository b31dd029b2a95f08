#pragma once
// Near-duplicate removal over the scrubbed list.

#include <vector>

#include "context.hpp"
#include "errors.hpp"
#include "pipeline/email.hpp"

namespace cmd {

app::Result<std::nullptr_t> deduplicate_emails(app::Context& context);
app::Result<std::vector<pipeline::ScrubbedEmail>> get_deduped_emails(app::Context& context);

}
