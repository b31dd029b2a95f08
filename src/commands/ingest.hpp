#pragma once
// The commands that bring messages in. Each obtains its complete list first (a failure leaves
// every slot as it was), then resets the later stages and replaces the raw list.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "context.hpp"
#include "errors.hpp"
#include "pipeline/email.hpp"
#include "platform/json_writer.hpp"

namespace cmd {

app::Result<platform::json::Encoded> ingest_mbox(app::Context& context, std::string path);

app::Result<platform::json::Encoded> connect_imap(app::Context& context, std::string host, std::uint16_t port,
    std::string username, std::string password, std::optional<std::uint32_t> limit);

app::Result<platform::json::Encoded> connect_imap_oauth(app::Context& context, std::string provider,
    std::string username, std::optional<std::uint32_t> limit);

app::Result<platform::json::Encoded> fetch_oauth_emails(app::Context& context, std::string provider,
    std::optional<std::uint32_t> limit);

// Stores the list the UI gathered, as given; replies with its length.
app::Result<std::uint64_t> set_raw_emails(app::Context& context, std::vector<pipeline::RawEmail> emails);

// The shared ending of the ingest commands: reset the stages after the raw list, store the
// list as the raw list, and give the list back as the reply. The reply is written from the
// stored list as it goes out, so the list is neither copied nor held again as one text.
platform::json::Encoded finish_intake(app::AppState& state, std::vector<pipeline::RawEmail> emails);

}
