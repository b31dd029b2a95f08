#pragma once
// The stored sign-ins: whether a provider's session is usable, and signing out. Neither takes
// an AppState lock; both go to the keyring on every call.

#include <string>

#include "context.hpp"
#include "errors.hpp"

namespace platform::json {
class Writer;
}

namespace cmd {

struct OAuthSessionStatus {
    bool signed_in = false; // the provider accepted the stored refresh token just now
    std::string username;   // the stored last user, or ""

    bool operator==(OAuthSessionStatus const&) const = default;
};

// {"signed_in":true,"username":"ann@example.com"}
void write_json(platform::json::Writer& writer, OAuthSessionStatus const& status);

// Tries a real refresh with the stored token. An unknown provider, a missing user or token
// and a failed refresh are replies (signed out); only the keyring's errors are errors, storing
// a rotated refresh token included.
app::Result<OAuthSessionStatus> check_oauth_session(app::Context& context, std::string provider);

// Deletes the last user's refresh token, then the last-user entry. Nothing is sent to the provider.
app::Result<std::nullptr_t> sign_out_oauth(app::Context& context, std::string provider);

}
