/*
 * Reads, writes and deletes keyring items through libsecret's synchronous calls, each addressed by
 * the fixed service attribute and an account string built from the provider's word. The public
 * functions only build the account and a failure prefix. load, store and clear first pass the
 * account through open_entry, then call the keyring and turn any GError into an OAuth error headed
 * by that prefix. The GError and SecretValue pointers are held in handles that free them on every
 * exit.
 */
#include "pipeline/oauth/keychain.hpp"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include "platform/handles.hpp"
#include "platform/text.hpp"

namespace pipeline::oauth {

using app::ErrorKind;

namespace {

using GErrorHandle = platform::CHandle<GError, g_error_free>;
using SecretValueHandle = platform::CHandle<SecretValue, secret_value_unref>;

// Matched without its name, so entries that other tools wrote under the same service and
// account are found too; a store replaces an item only when its schema attribute matches.
SecretSchema const kSchema = {
    "org.freedesktop.Secret.Generic",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
        { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
        { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// The keyring's attributes are NUL-terminated UTF-8: an account that is not could name
// another entry than the caller meant.
struct Entry {
    // Only open_entry produces an Entry, so its account holds no NUL and is valid UTF-8.
    std::string account;
};

// NUL is checked before UTF-8 because a NUL would end the C string handed to libsecret early:
// "a\0b" would address the entry "a".
app::Result<Entry> open_entry(std::string account)
{
    if (account.find('\0') != std::string::npos)
        return app::make_error(ErrorKind::OAuth, "Keyring entry creation failed: the account name contains a NUL character");
    if (!platform::text::is_valid_utf8(account))
        return app::make_error(ErrorKind::OAuth, "Keyring entry creation failed: the account name is not valid UTF-8");
    return Entry { std::move(account) };
}

// Falls back to a fixed text when there is no GError or it has no message, as when a store returns
// FALSE without setting one.
std::string message_of(GError const* error)
{
    return error && error->message ? error->message : "unknown keyring error";
}

app::Result<std::optional<std::string>> load(std::string account, std::string_view failure)
{
    Entry entry = TRY(open_entry(std::move(account)));
    GError* raw_error = nullptr;
    SecretValueHandle value(secret_password_lookup_binary_sync(&kSchema, nullptr, &raw_error, "service",
        kKeychainService.data(), "account", entry.account.c_str(), nullptr));
    GErrorHandle error(raw_error);
    if (error)
        return app::make_error(ErrorKind::OAuth, "{}: {}", failure, message_of(error.get()));
    // No value and no error means nothing matched, so the result is an empty optional rather than
    // a failure.
    if (!value)
        return std::optional<std::string>();
    gsize length = 0;
    gchar const* bytes = secret_value_get(value.get(), &length);
    // A null byte pointer gives an empty string. Otherwise the length reported by the keyring is
    // used instead of a terminator, so the whole stored value is read.
    std::string secret(bytes ? bytes : "", bytes ? length : 0);
    // Stored bytes that are not valid UTF-8 are refused with the failure prefix instead of being
    // returned.
    if (!platform::text::is_valid_utf8(secret))
        return app::make_error(ErrorKind::OAuth, "{}: the stored secret is not valid UTF-8", failure);
    return std::optional<std::string>(std::move(secret));
}

app::Result<void> store(std::string account, std::string_view secret, std::string_view failure)
{
    Entry entry = TRY(open_entry(std::move(account)));
    // The label only describes the item; lookups and clears match on the service and account
    // attributes alone.
    std::string label = fmt::format("Vestriel sign-in ({})", entry.account);
    // The exact bytes, so that a secret is never cut at a NUL.
    SecretValueHandle value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GError* raw_error = nullptr;
    // The item goes to the default collection. A FALSE return without a GError still fails, and is
    // reported with the fallback message.
    gboolean stored = secret_password_store_binary_sync(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
        nullptr, &raw_error, "service", kKeychainService.data(), "account", entry.account.c_str(), nullptr);
    GErrorHandle error(raw_error);
    if (error || !stored)
        return app::make_error(ErrorKind::OAuth, "{}: {}", failure, message_of(error.get()));
    return {};
}

app::Result<void> clear(std::string account, std::string_view failure)
{
    Entry entry = TRY(open_entry(std::move(account)));
    GError* raw_error = nullptr;
    // FALSE without an error: nothing matched, which is what a clear wants anyway.
    secret_password_clear_sync(&kSchema, nullptr, &raw_error, "service", kKeychainService.data(), "account",
        entry.account.c_str(), nullptr);
    GErrorHandle error(raw_error);
    // Only a GError fails a clear, so clearing a missing entry again and again succeeds.
    if (error)
        return app::make_error(ErrorKind::OAuth, "{}: {}", failure, message_of(error.get()));
    return {};
}

}

std::string last_user_account(OAuthProvider provider)
{
    return fmt::format("{}:last_user", provider_word(provider));
}

std::string refresh_token_account(OAuthProvider provider, std::string_view email)
{
    return fmt::format("{}:{}", provider_word(provider), email);
}

app::Result<std::optional<std::string>> load_last_user(OAuthProvider provider)
{
    return load(last_user_account(provider), "Failed to load last user");
}

app::Result<void> store_last_user(OAuthProvider provider, std::string_view email)
{
    return store(last_user_account(provider), email, "Failed to store last user");
}

app::Result<void> clear_last_user(OAuthProvider provider)
{
    return clear(last_user_account(provider), "Failed to clear last user");
}

app::Result<std::optional<std::string>> load_refresh_token(OAuthProvider provider, std::string_view email)
{
    return load(refresh_token_account(provider, email), "Failed to load token from keyring");
}

app::Result<void> store_refresh_token(OAuthProvider provider, std::string_view email, std::string_view refresh_token)
{
    return store(refresh_token_account(provider, email), refresh_token, "Failed to store token in keyring");
}

app::Result<void> clear_refresh_token(OAuthProvider provider, std::string_view email)
{
    return clear(refresh_token_account(provider, email), "Failed to clear token from keyring");
}

}
