#pragma once
// Scrubbing, the user's review, and the NER switch.

#include <cstdint>
#include <vector>

#include "context.hpp"
#include "errors.hpp"
#include "pipeline/email.hpp"
#include "platform/json_writer.hpp"

namespace cmd {

// Replies with the scrubbed list, written before the list moves into the state.
app::Result<platform::json::Encoded> scrub_emails(app::Context& context);
app::Result<std::vector<pipeline::ScrubbedEmail>> get_scrubbed_emails(app::Context& context);
app::Result<std::uint64_t> save_reviewed_emails(app::Context& context, std::vector<pipeline::ScrubbedEmail> emails);
app::Result<std::uint64_t> save_interrogation_results(app::Context& context, std::vector<pipeline::ScrubbedEmail> emails);
app::Result<std::nullptr_t> update_settings(app::Context& context, bool ner_enabled);

}
