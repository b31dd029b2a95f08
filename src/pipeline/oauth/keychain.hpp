#pragma once
// The stored sign-ins, in the user's Secret Service keyring (libsecret): under the service
// "vestriel", the account "{provider}:last_user" holds the provider's last signed-in e-mail
// address and "{provider}:{email}" that user's refresh token. Addresses are used exactly as
// given. Nothing is cached: every call goes to the keyring and waits for it. A missing entry
// is no error: loads give none, clears succeed. Every failure is an `OAuth` error carrying the
// keyring's own message; with no Secret Service every call fails that way.

#include <optional>
#include <string>
#include <string_view>

#include "errors.hpp"
#include "pipeline/oauth/provider.hpp"

namespace pipeline::oauth {

inline constexpr std::string_view kKeychainService = "vestriel";

// "gmail:last_user", "outlook:ann@example.com"
std::string last_user_account(OAuthProvider provider);
std::string refresh_token_account(OAuthProvider provider, std::string_view email);

app::Result<std::optional<std::string>> load_last_user(OAuthProvider provider);
app::Result<void> store_last_user(OAuthProvider provider, std::string_view email);
app::Result<void> clear_last_user(OAuthProvider provider);

app::Result<std::optional<std::string>> load_refresh_token(OAuthProvider provider, std::string_view email);
app::Result<void> store_refresh_token(OAuthProvider provider, std::string_view email, std::string_view refresh_token);
app::Result<void> clear_refresh_token(OAuthProvider provider, std::string_view email);

}
