/*
 * Keeps one constant table per provider and derives from it the provider's short word, endpoint
 * URLs, scope, IMAP host and extra query pair. An override base replaces both the authorization
 * and the token origin while keeping each path.
 */
#include "pipeline/oauth/provider.hpp"

namespace pipeline::oauth {

namespace {

struct ProviderConstants {
    std::string_view word;
    std::string_view authorization_origin;
    std::string_view authorization_path;
    std::string_view token_origin;
    std::string_view token_path;
    std::string_view scope;
    std::string_view imap_host;
};

constexpr ProviderConstants kGmail {
    "gmail",
    "https://accounts.google.com",
    "/o/oauth2/v2/auth",
    "https://oauth2.googleapis.com",
    "/token",
    "https://mail.google.com/",
    "imap.gmail.com",
};

constexpr ProviderConstants kOutlook {
    "outlook",
    "https://login.microsoftonline.com",
    "/common/oauth2/v2.0/authorize",
    "https://login.microsoftonline.com",
    "/common/oauth2/v2.0/token",
    "https://outlook.office.com/IMAP.AccessAsUser.All offline_access",
    "outlook.office365.com",
};

ProviderConstants const& constants(OAuthProvider provider)
{
    // Any value other than Gmail gets the Outlook table.
    return provider == OAuthProvider::Gmail ? kGmail : kOutlook;
}

std::string join(std::string_view origin, std::string_view path)
{
    std::string url(origin);
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    url += path;
    return url;
}

}

std::string_view provider_word(OAuthProvider provider)
{
    return constants(provider).word;
}

std::optional<OAuthProvider> provider_from_word(std::string_view word)
{
    // The match is exact and case-sensitive, so "Gmail" gives nullopt.
    if (word == kGmail.word)
        return OAuthProvider::Gmail;
    if (word == kOutlook.word)
        return OAuthProvider::Outlook;
    return std::nullopt;
}

ProviderEndpoints provider_endpoints(OAuthProvider provider, std::optional<std::string> const& base_override)
{
    auto const& c = constants(provider);
    if (base_override)
        return { join(*base_override, c.authorization_path), join(*base_override, c.token_path) };
    return { join(c.authorization_origin, c.authorization_path), join(c.token_origin, c.token_path) };
}

std::string_view provider_scope(OAuthProvider provider)
{
    return constants(provider).scope;
}

std::string_view provider_imap_host(OAuthProvider provider)
{
    return constants(provider).imap_host;
}

std::optional<QueryPair> provider_extra_parameter(OAuthProvider provider)
{
    // Only Gmail gets access_type=offline; the Outlook scope already carries offline_access inside
    // its own string.
    if (provider == OAuthProvider::Gmail)
        return QueryPair { "access_type", "offline" };
    return std::nullopt;
}

}
