#pragma once
// What the OAuth commands share: the provider word resolved against the configuration, and
// the sign-in halves of the account commands, which the IMAP step completes.
//   sign_in_interactive -> (IMAP accepts the account) -> store_sign_in
//   refresh_stored_sign_in -> (IMAP with the new access token)
// None of these takes an AppState lock.

#include <string>
#include <string_view>

#include "config.hpp"
#include "endpoints.hpp"
#include "errors.hpp"
#include "pipeline/oauth/flow.hpp"
#include "pipeline/oauth/provider.hpp"
#include "pipeline/oauth/token_client.hpp"

namespace pipeline::oauth {

// "gmail" or "outlook", compared exactly; the client settings of the configuration's `oauth`
// section where set and not empty. There are no built-in client credentials, so the client id
// is empty when none is configured (oauth_config then fails). Outlook never has a secret.
// Fails only with "Unknown OAuth provider: {word}".
app::Result<ProviderInfo> resolve_provider(std::string_view word, app::config::AppConfig const& config);

// The sign-in's part of the provider: fails with a clear `OAuth` error when no client id is configured.
app::Result<OAuthConfig> oauth_config(ProviderInfo const& info);

// The provider's endpoints, or the test build's replacement for them.
ProviderEndpoints endpoints_for(OAuthProvider provider, app::EndpointOverrides const& overrides);

// The user name that would make the refresh-token entry the last-user entry.
inline constexpr std::string_view kReservedUserName = "last_user";

struct SignIn {
    OAuthProvider provider;
    std::string imap_host;
    std::string username;                // as the user typed it
    OAuthTokens tokens;
};

// The browser sign-in for `username`: the provider resolved, the reserved name refused and the
// client id required before any browser opens; stores nothing.
app::Result<SignIn> sign_in_interactive(app::config::AppConfig const& config, app::EndpointOverrides const& overrides,
    std::string_view provider_word, std::string username, FlowLimits const& limits = {});

// Once the IMAP server has accepted the account: the refresh token (when one was issued)
// under the user name, then the user name as the provider's last user.
app::Result<void> store_sign_in(SignIn const& sign_in);

// The stored sign-in refreshed: "No stored OAuth session" without a last user, "No stored
// refresh token" without that user's token, the refresh's error as it is; a rotated refresh
// token is stored in place of the old one before this returns (a failure to store it is the error).
app::Result<SignIn> refresh_stored_sign_in(app::config::AppConfig const& config, app::EndpointOverrides const& overrides,
    std::string_view provider_word);

}
