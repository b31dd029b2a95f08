#pragma once
// The two identity providers and everything fixed about them: endpoints, scopes, the extra
// authorization parameter and the IMAP host. The one place these addresses are written down.

#include <optional>
#include <string>
#include <string_view>

namespace pipeline::oauth {

enum class OAuthProvider {
    Gmail,
    Outlook,
};

// "gmail" or "outlook": the provider's text form in commands and keychain account names.
std::string_view provider_word(OAuthProvider provider);

// The exact word, lower case, no trimming, no aliases; none for anything else.
std::optional<OAuthProvider> provider_from_word(std::string_view word);

// What the OAuth commands resolve a provider word to. An empty client id means none is
// configured: the application carries no built-in client credentials.
struct ProviderInfo {
    std::string client_id;
    std::optional<std::string> client_secret; // always none for Outlook
    std::string imap_host;
    OAuthProvider provider;

    bool operator==(ProviderInfo const&) const = default;
};

// What the sign-in and the token refresh take.
struct OAuthConfig {
    std::string client_id;
    std::optional<std::string> client_secret;
    OAuthProvider provider;

    bool operator==(OAuthConfig const&) const = default;
};

struct ProviderEndpoints {
    std::string authorization; // "https://accounts.google.com/o/oauth2/v2/auth"
    std::string token;
};

// The provider's endpoints; `base_override` ("http://127.0.0.1:PORT", for tests) replaces
// their scheme, host and port and keeps their paths.
ProviderEndpoints provider_endpoints(OAuthProvider provider, std::optional<std::string> const& base_override = std::nullopt);

// One text value, the same in the authorization request and in every refresh.
std::string_view provider_scope(OAuthProvider provider);

std::string_view provider_imap_host(OAuthProvider provider);

struct QueryPair {
    std::string_view name;
    std::string_view value;
};

// The provider's extra authorization parameter: "access_type" = "offline" for Gmail only.
std::optional<QueryPair> provider_extra_parameter(OAuthProvider provider);

}
