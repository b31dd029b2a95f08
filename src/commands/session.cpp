/*
 * Answers whether a provider's stored sign-in still works, and signs it out, both through keyring
 * entries keyed by the resolved provider and its last user. check_oauth_session walks provider,
 * last user, stored refresh token and client config in turn, and only a successful live refresh
 * makes it report signed in.
 */
#include "commands/session.hpp"

#include "pipeline/oauth/account.hpp"
#include "pipeline/oauth/keychain.hpp"
#include "platform/json_writer.hpp"

namespace cmd {

using namespace pipeline::oauth;

void write_json(platform::json::Writer& writer, OAuthSessionStatus const& status)
{
    writer.begin_object();
    writer.key("signed_in");
    writer.boolean(status.signed_in);
    writer.key("username");
    writer.string(status.username);
    writer.end_object();
}

app::Result<OAuthSessionStatus> check_oauth_session(app::Context& context, std::string provider)
{
    auto info = resolve_provider(provider, context.state.app_config);
    if (!info)
        return OAuthSessionStatus {};
    auto user = TRY(load_last_user(info->provider));
    if (!user)
        return OAuthSessionStatus {};
    auto stored = TRY(load_refresh_token(info->provider, *user));
    if (!stored)
        return OAuthSessionStatus {};

    auto config = oauth_config(*info);
    if (!config)
        return OAuthSessionStatus { false, std::move(*user) };
    auto tokens = refresh_token(*config, endpoints_for(info->provider, context.endpoints).token, *stored);
    if (!tokens)
        return OAuthSessionStatus { false, std::move(*user) };
    // A rotated token replaces the old one, which the provider may no longer accept: losing it
    // silently would sign the user out later, so a failure here is reported.
    if (tokens->refresh_token)
        TRY(store_refresh_token(info->provider, *user, *tokens->refresh_token));
    return OAuthSessionStatus { true, std::move(*user) };
}

app::Result<std::nullptr_t> sign_out_oauth(app::Context& context, std::string provider)
{
    // Unlike the status check, an unknown provider is an error here; the token is cleared only
    // when a last user is recorded, but the last-user entry is cleared either way.
    ProviderInfo info = TRY(resolve_provider(provider, context.state.app_config));
    auto user = TRY(load_last_user(info.provider));
    if (user)
        TRY(clear_refresh_token(info.provider, *user));
    TRY(clear_last_user(info.provider));
    return nullptr;
}

}
