/*
 * Turns a provider word and the app configuration into the client settings and endpoints an OAuth
 * sign-in needs, and runs the two account paths. The interactive path resolves the provider,
 * refuses the reserved user name and requires a client id before the browser flow starts. It
 * returns tokens without storing them, and store_sign_in saves them later. The refresh path reads
 * the provider's last user and that user's refresh token, exchanges the token and stores a rotated
 * one. Failures come back through app::Result, either made here with the OAuth kind or passed on
 * as the callee returned them.
 */
#include "pipeline/oauth/account.hpp"

#include "pipeline/oauth/keychain.hpp"

namespace pipeline::oauth {

using app::ErrorKind;

namespace {

// An empty configured string counts as unset, so `"gmail_client_id": ""` ends as an empty client
// id, which oauth_config then reports.
std::optional<std::string> configured(std::optional<std::string> const& value)
{
    if (value && !value->empty())
        return *value;
    return std::nullopt;
}

app::Result<void> refuse_reserved(std::string_view username)
{
    // This check runs both at sign-in and at storing, so a SignIn built any other way still cannot
    // write under the reserved name.
    if (username == kReservedUserName)
        return app::make_error(ErrorKind::OAuth, "The user name \"{}\" is reserved and cannot be signed in", kReservedUserName);
    return {};
}

}

app::Result<ProviderInfo> resolve_provider(std::string_view word, app::config::AppConfig const& config)
{
    auto provider = provider_from_word(word);
    if (!provider)
        return app::make_error(ErrorKind::OAuth, "Unknown OAuth provider: {}", word);
    auto const& oauth = config.oauth;
    if (*provider == OAuthProvider::Gmail)
        return ProviderInfo { configured(oauth.gmail_client_id).value_or(""), configured(oauth.gmail_client_secret),
            std::string(provider_imap_host(*provider)), *provider };
    // Every provider other than Gmail gets the Microsoft client id and no secret, whatever the
    // configuration holds.
    return ProviderInfo { configured(oauth.microsoft_client_id).value_or(""), std::nullopt,
        std::string(provider_imap_host(*provider)), *provider };
}

app::Result<OAuthConfig> oauth_config(ProviderInfo const& info)
{
    if (info.client_id.empty()) {
        char const* key = info.provider == OAuthProvider::Gmail ? "gmail_client_id" : "microsoft_client_id";
        return app::make_error(ErrorKind::OAuth,
            "No OAuth client id configured for {}: set `{}` in the `oauth` section of config.json", provider_word(info.provider), key);
    }
    return OAuthConfig { info.client_id, info.client_secret, info.provider };
}

ProviderEndpoints endpoints_for(OAuthProvider provider, app::EndpointOverrides const& overrides)
{
    // Gmail gets the Gmail override base, and every other provider gets the Outlook one.
    return provider_endpoints(provider, provider == OAuthProvider::Gmail ? overrides.oauth_base_gmail : overrides.oauth_base_outlook);
}

app::Result<SignIn> sign_in_interactive(app::config::AppConfig const& app_config, app::EndpointOverrides const& overrides,
    std::string_view provider_word, std::string username, FlowLimits const& limits)
{
    ProviderInfo info = TRY(resolve_provider(provider_word, app_config));
    TRY(refuse_reserved(username));
    OAuthConfig config = TRY(oauth_config(info));
    OAuthTokens tokens = TRY(start_oauth_flow(config, endpoints_for(info.provider, overrides), limits));
    return SignIn { info.provider, std::move(info.imap_host), std::move(username), std::move(tokens) };
}

app::Result<void> store_sign_in(SignIn const& sign_in)
{
    TRY(refuse_reserved(sign_in.username));
    // The refresh token is written before the last user. A failure to store it therefore leaves
    // the last-user entry unchanged. Without a refresh token, no token is written.
    if (sign_in.tokens.refresh_token)
        TRY(store_refresh_token(sign_in.provider, sign_in.username, *sign_in.tokens.refresh_token));
    return store_last_user(sign_in.provider, sign_in.username);
}

app::Result<SignIn> refresh_stored_sign_in(app::config::AppConfig const& app_config, app::EndpointOverrides const& overrides,
    std::string_view provider_word)
{
    ProviderInfo info = TRY(resolve_provider(provider_word, app_config));
    // Each keychain read either fails, and its error is returned as is, or finds nothing, which
    // gets its own message below.
    auto user = TRY(load_last_user(info.provider));
    if (!user)
        return app::make_error(ErrorKind::OAuth, "No stored OAuth session");
    auto stored = TRY(load_refresh_token(info.provider, *user));
    if (!stored)
        return app::make_error(ErrorKind::OAuth, "No stored refresh token");
    // The client id is required only after both keychain reads. A provider with no client id and
    // no stored session therefore reports the missing session.
    OAuthConfig config = TRY(oauth_config(info));
    OAuthTokens tokens = TRY(refresh_token(config, endpoints_for(info.provider, overrides).token, *stored));
    if (tokens.refresh_token)
        TRY(store_refresh_token(info.provider, *user, *tokens.refresh_token));
    return SignIn { info.provider, std::move(info.imap_host), std::move(*user), std::move(tokens) };
}

}
