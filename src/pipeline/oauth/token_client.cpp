/*
 * Builds the form fields of the two token requests, posts them with a fixed timeout, and turns
 * each reply body into tokens or an `OAuth` error. exchange_code and refresh_token each assemble
 * their fields, add the client secret only when the configuration has one, send them through
 * post_form, and hand the body to parse_token_response without looking at the HTTP status.
 * parse_token_response reads the JSON into a TokenResponse, checks `error` before `access_token`,
 * and turns the relative `expires_in` into an absolute time.
 */
#include "pipeline/oauth/token_client.hpp"

#include <limits>
#include <vector>

#include "pipeline/oauth/pkce.hpp"
#include "platform/expected.hpp"
#include "platform/http.hpp"
#include "platform/json.hpp"

namespace pipeline::oauth {

using app::ErrorKind;
namespace json = platform::json;

namespace {

// Every field is optional so that a success reply and an error reply fit one shape;
// parse_token_response decides which one it was.
struct TokenResponse {
    std::optional<std::string> access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::uint64_t> expires_in;
    std::optional<std::string> error;
    std::optional<std::string> error_description;
};

// Leaves `out` as it was when the key is absent or null; any other value that is not text fails,
// with the key name put before the reader's message.
json::Read<void> read_text_field(json::Value const& object, char const* key, std::optional<std::string>& out)
{
    auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return {};
    auto text = json::read_text(*found);
    if (!text)
        return std::unexpected(fmt::format("{}: {}", key, text.error()));
    out = std::move(*text);
    return {};
}

json::Read<TokenResponse> read_token_response(std::string_view body)
{
    // A body that is not strict JSON fails here, before any field is read.
    auto value = TRY(json::parse_strict(body));
    if (!value.is_object())
        return std::unexpected(json::invalid_type(value, "struct TokenResponse"));
    TokenResponse reply;
    TRY(read_text_field(value, "access_token", reply.access_token));
    TRY(read_text_field(value, "refresh_token", reply.refresh_token));
    if (auto found = value.find("expires_in"); found != value.end() && !found->is_null()) {
        // The whole u64 range is accepted here; a value too large for the clock is dealt with
        // later, in expiry_after.
        auto seconds = json::read_unsigned(*found, "u64", std::numeric_limits<std::uint64_t>::max());
        if (!seconds)
            return std::unexpected("expires_in: " + seconds.error());
        reply.expires_in = *seconds;
    }
    TRY(read_text_field(value, "error", reply.error));
    TRY(read_text_field(value, "error_description", reply.error_description));
    return reply;
}

// Gives none instead of overflowing when now plus `seconds` would pass the clock's largest time
// point. For example, with 100 seconds of room left, 100 fits and 101 gives none; a negative room
// always gives none.
std::optional<std::chrono::system_clock::time_point> expiry_after(std::uint64_t seconds)
{
    using Clock = std::chrono::system_clock;
    auto now = Clock::now();
    auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now).count();
    if (room < 0 || seconds > static_cast<std::uint64_t>(room))
        return std::nullopt;
    return now + std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

// Every token request uses the same timeout. Only a failed request is an error here, so a 400
// reply still brings its error object to the parser.
platform::Expected<platform::http::Response> post_form(std::string const& url, std::vector<QueryPair> const& fields)
{
    platform::http::Options options;
    options.timeout = kTokenRequestTimeout;
    return platform::http::post(url, "application/x-www-form-urlencoded", form_body(fields), options);
}

}

app::Result<OAuthTokens> parse_token_response(std::string_view body)
{
    auto reply = read_token_response(body);
    if (!reply)
        return app::make_error(ErrorKind::OAuth, "Failed to parse token response: {}", reply.error());
    // A reply that holds both `error` and `access_token` counts as an error; a missing description
    // leaves empty text after the dash.
    if (reply->error)
        return app::make_error(ErrorKind::OAuth, "Token endpoint error: {} \u2014 {}", *reply->error,
            reply->error_description.value_or(""));
    if (!reply->access_token)
        return app::make_error(ErrorKind::OAuth, "No access_token in response");
    // The refresh token is kept exactly as given, empty text included; expires_at stays none
    // unless `expires_in` was present and fits the clock.
    OAuthTokens tokens { std::move(*reply->access_token), std::move(reply->refresh_token), std::nullopt };
    if (reply->expires_in)
        tokens.expires_at = expiry_after(*reply->expires_in);
    return tokens;
}

app::Result<OAuthTokens> exchange_code(OAuthConfig const& config, std::string const& token_endpoint,
    std::string_view code, std::string_view redirect_uri, std::string_view code_verifier)
{
    std::vector<QueryPair> fields {
        { "client_id", config.client_id },
        { "grant_type", "authorization_code" },
        { "code", code },
        { "redirect_uri", redirect_uri },
        { "code_verifier", code_verifier },
    };
    // The secret, when there is one, is sent as the last field.
    if (config.client_secret)
        fields.push_back({ "client_secret", *config.client_secret });
    auto response = post_form(token_endpoint, fields);
    if (!response)
        return app::make_error(ErrorKind::OAuth, "Token exchange request failed: {}", response.error());
    return parse_token_response(response->body);
}

app::Result<OAuthTokens> refresh_token(OAuthConfig const& config, std::string const& token_endpoint,
    std::string_view refresh_token)
{
    std::vector<QueryPair> fields {
        { "client_id", config.client_id },
        { "grant_type", "refresh_token" },
        { "refresh_token", refresh_token },
        { "scope", provider_scope(config.provider) },
    };
    if (config.client_secret)
        fields.push_back({ "client_secret", *config.client_secret });
    auto response = post_form(token_endpoint, fields);
    if (!response)
        return app::make_error(ErrorKind::OAuth, "Token refresh request failed: {}", response.error());
    return parse_token_response(response->body);
}

}
