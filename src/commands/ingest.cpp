/*
 * Brings messages in from an mbox file, a password IMAP login or an OAuth sign-in. Each source
 * gathers its complete list before calling finish_intake, which stores the list through
 * replace_raw and builds the reply from the stored list. A failed read, connection, sign-in or
 * fetch therefore returns an error before replace_raw is reached. The OAuth commands choose the
 * IMAP server from the provider or from an endpoint override. set_raw_emails stores a list it was
 * given as is and replies with the list's length.
 */
#include "commands/ingest.hpp"

#include <charconv>

#include "blocking_work.hpp"
#include "pipeline/oauth/account.hpp"
#include "pipeline/imap/client.hpp"
#include "pipeline/mbox.hpp"

namespace cmd {

using app::ErrorKind;
using pipeline::RawEmail;
using pipeline::oauth::SignIn;

constexpr std::uint16_t kImapsPort = 993;

platform::json::Encoded finish_intake(app::AppState& state, std::vector<RawEmail> emails)
{
    // The reply is written from the stored list itself as it goes out.
    return pipeline::deferred_raw_emails(state.replace_raw(std::move(emails)));
}

app::Result<std::uint64_t> set_raw_emails(app::Context& context, std::vector<RawEmail> emails)
{
    // The count is taken before the move, because emails is moved from on the next line.
    std::uint64_t count = emails.size();
    context.state.replace_raw(std::move(emails));
    return count;
}

app::Result<platform::json::Encoded> ingest_mbox(app::Context& context, std::string path)
{
    std::vector<RawEmail> emails;
    {
        // The inner TRY unwraps run_blocking's own failure (an Io "background task failed" error).
        // The outer TRY unwraps read_mbox_file's result.
        std::string file = TRY(TRY(app::run_blocking(context.blocking, { ErrorKind::Io, "background task failed" },
            [&path] { return pipeline::read_mbox_file(path); })));
        emails = pipeline::parse_mbox_consuming(std::move(file)); // the file goes as its messages are read
    }
    return finish_intake(context.state, std::move(emails));
}

app::Result<platform::json::Encoded> connect_imap(app::Context& context, std::string host, std::uint16_t port, std::string username,
    std::string password, std::optional<std::uint32_t> limit)
{
    auto client = pipeline::ImapClient::connect(host, port, username, password);
    if (!client)
        return app::make_error(ErrorKind::Imap, "IMAP connection failed: {}", client.error());
    // fetch_sent is called on the moved client, so the connection is used up by the fetch.
    auto emails = std::move(*client).fetch_sent(limit);
    if (!emails)
        return app::make_error(ErrorKind::Imap, "IMAP fetch failed: {}", emails.error());
    return finish_intake(context.state, std::move(*emails));
}

namespace {

struct ImapServer {
    std::string host;
    std::uint16_t port;
};

// The provider's IMAP server on port 993, or the test build's "host:port" in its place.
ImapServer imap_server(SignIn const& sign_in, app::EndpointOverrides const& overrides)
{
    // Gmail uses the imap_gmail override, and every other provider uses imap_outlook.
    auto const& replacement = sign_in.provider == pipeline::oauth::OAuthProvider::Gmail ? overrides.imap_gmail : overrides.imap_outlook;
    if (replacement) {
        auto colon = replacement->rfind(':');
        unsigned port = 0;
        if (colon != std::string::npos) {
            auto digits = std::string_view(*replacement).substr(colon + 1);
            auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
            if (error == std::errc() && end == digits.data() + digits.size() && port > 0 && port <= 65535)
                return { replacement->substr(0, colon), static_cast<std::uint16_t>(port) };
        }
        return { *replacement, kImapsPort };
    }
    return { sign_in.imap_host, kImapsPort };
}

app::Result<pipeline::ImapClient> connect_oauth(SignIn const& sign_in, app::EndpointOverrides const& overrides)
{
    ImapServer server = imap_server(sign_in, overrides);
    // Authenticates with the access token from the sign-in, not a password.
    auto client = pipeline::ImapClient::connect_oauth2(server.host, server.port, sign_in.username, sign_in.tokens.access_token);
    if (!client)
        return app::make_error(ErrorKind::Imap, "IMAP OAuth connection failed: {}", client.error());
    return std::move(*client);
}

app::Result<platform::json::Encoded> fetch_and_finish(app::AppState& state, pipeline::ImapClient client, std::optional<std::uint32_t> limit)
{
    auto emails = std::move(client).fetch_sent(limit);
    if (!emails)
        return app::make_error(ErrorKind::Imap, "IMAP fetch failed: {}", emails.error());
    return finish_intake(state, std::move(*emails));
}

}

app::Result<platform::json::Encoded> connect_imap_oauth(app::Context& context, std::string provider, std::string username,
    std::optional<std::uint32_t> limit)
{
    // The order is sign-in, connect, store, fetch. A fetch that fails after the store still leaves
    // the account stored.
    SignIn sign_in = TRY(pipeline::oauth::sign_in_interactive(context.state.app_config, context.endpoints, provider, std::move(username)));
    pipeline::ImapClient client = TRY(connect_oauth(sign_in, context.endpoints));
    // Only an account the IMAP server accepted is remembered.
    TRY(pipeline::oauth::store_sign_in(sign_in));
    return fetch_and_finish(context.state, std::move(client), limit);
}

app::Result<platform::json::Encoded> fetch_oauth_emails(app::Context& context, std::string provider, std::optional<std::uint32_t> limit)
{
    // Uses a previously stored sign-in refreshed through the endpoints. Nothing is stored again
    // here, unlike connect_imap_oauth.
    SignIn session = TRY(pipeline::oauth::refresh_stored_sign_in(context.state.app_config, context.endpoints, provider));
    pipeline::ImapClient client = TRY(connect_oauth(session, context.endpoints));
    return fetch_and_finish(context.state, std::move(client), limit);
}

}
