#pragma once
// Scrubbing, the user's review, and the NER switch.

#include <cstdint>
#include <vector>

#include "context.hpp"
#include "errors.hpp"
#include "pipeline/email.hpp"
#include "platform/json_writer.hpp"

namespace cmd {

// Both reply with the stored scrubbed list, written from it as the reply goes out.
app::Result<platform::json::Encoded> scrub_emails(app::Context& context);
app::Result<platform::json::Encoded> get_scrubbed_emails(app::Context& context);
app::Result<std::uint64_t> save_reviewed_emails(app::Context& context, std::vector<pipeline::ScrubbedEmail> emails);
app::Result<std::uint64_t> save_interrogation_results(app::Context& context, std::vector<pipeline::ScrubbedEmail> emails);
app::Result<std::nullptr_t> update_settings(app::Context& context, bool ner_enabled);

}
