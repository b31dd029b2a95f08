#pragma once
// The client of a provider's OAuth 2.0 token endpoint (RFC 6749 §4.1.3, §6): the code
// exchange that ends a sign-in, the refresh of a stored sign-in, and the reading of the
// endpoint's JSON reply. Every failure is an `OAuth` error; nothing is retried or stored, and
// no token is ever logged. Each request makes its own HTTP client; safe from any thread.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "errors.hpp"
#include "pipeline/oauth/provider.hpp"

namespace pipeline::oauth {

// How long one token request may take in all.
inline constexpr std::chrono::seconds kTokenRequestTimeout { 60 };

struct OAuthTokens {
    std::string access_token;
    std::optional<std::string> refresh_token;                      // as given, the empty text included
    std::optional<std::chrono::system_clock::time_point> expires_at; // none without expires_in, or beyond the clock's range

    bool operator==(OAuthTokens const&) const = default;
};

// The reply body, whatever the HTTP status (a 400 carries the provider's error object). One
// JSON object; access_token, refresh_token, error and error_description must be strings and
// expires_in an unsigned 64-bit integer when present (null is absent); other keys are skipped;
// a repeated key makes the reply unreadable. `error` is looked at before `access_token`.
app::Result<OAuthTokens> parse_token_response(std::string_view body);

// grant_type=authorization_code with the PKCE verifier; the client secret only when the
// configuration has one.
app::Result<OAuthTokens> exchange_code(OAuthConfig const& config, std::string const& token_endpoint,
    std::string_view code, std::string_view redirect_uri, std::string_view code_verifier);

// grant_type=refresh_token with the provider's scope, the same text as at sign-in.
app::Result<OAuthTokens> refresh_token(OAuthConfig const& config, std::string const& token_endpoint,
    std::string_view refresh_token);

}
