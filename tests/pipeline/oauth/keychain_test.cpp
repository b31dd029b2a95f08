/*
 * Tests the keyring store for each provider's last user and per-account refresh tokens. Loads of
 * absent entries give an empty optional, clears can be repeated, and stores replace earlier
 * values. Entries are keyed by provider and exact account text, and items are shared with
 * secret-tool under the generic schema. Bad account names or secrets that are not text become
 * OAuth errors. The fixture points the store at the test keyring and wipes every entry the tests
 * write before each test, so no test depends on what ran earlier.
 */
#include <gtest/gtest.h>

#include "pipeline/oauth/keychain.hpp"
#include "support/matchers.hpp"
#include "support/private_keyring.hpp"

using namespace pipeline::oauth;
using testing_support::IsErrorText;
using testing_support::PrivateKeyring;

namespace {

using Loaded = app::Result<std::optional<std::string>>;

// Unwraps a load result for an EXPECT_EQ. An error records a non-fatal failure and yields nullopt
// through value_or, so the comparison still runs. The error text is streamed only when the check
// fails, so error() is read only on an error result.
std::optional<std::string> loaded(Loaded const& result)
{
    EXPECT_TRUE(result.has_value()) << result.error().display();
    return result.value_or(std::nullopt);
}

class KeychainTest : public testing::Test {
protected:
    KeychainTest()
        : m_keyring(PrivateKeyring::use_in_this_process())
    {
        // Each test starts from an empty store, whatever ran before it in this process.
        for (auto provider : { OAuthProvider::Gmail, OAuthProvider::Outlook }) {
            (void)clear_last_user(provider);
            // Covers every account name the tests below store under. The mixed-case spelling is
            // its own entry, so it must be cleared separately. Results are discarded because
            // clearing a missing entry is expected to succeed anyway.
            for (char const* user : { "ann@example.com", "Ann@Example.com", "bob@example.com" })
                (void)clear_refresh_token(provider, user);
        }
    }

    // Used by the secret-tool test to run the command-line tool against the same keyring the store
    // reads.
    PrivateKeyring& m_keyring;
};

}

TEST_F(KeychainTest, MissingEntriesAreNoneAndClearsSucceed)
{
    EXPECT_EQ(loaded(load_last_user(OAuthProvider::Gmail)), std::nullopt);
    EXPECT_EQ(loaded(load_refresh_token(OAuthProvider::Outlook, "ann@example.com")), std::nullopt);
    // Two rounds on an already empty store show that clearing is idempotent rather than failing on
    // a missing entry.
    for (int twice = 0; twice < 2; ++twice) {
        EXPECT_TRUE(clear_last_user(OAuthProvider::Gmail).has_value());
        EXPECT_TRUE(clear_refresh_token(OAuthProvider::Gmail, "ann@example.com").has_value());
    }
}

TEST_F(KeychainTest, StoreLoadReplaceClear)
{
    ASSERT_TRUE(store_last_user(OAuthProvider::Gmail, "ann@example.com").has_value());
    ASSERT_TRUE(store_refresh_token(OAuthProvider::Gmail, "ann@example.com", "1//first").has_value());
    EXPECT_EQ(loaded(load_last_user(OAuthProvider::Gmail)), "ann@example.com");
    EXPECT_EQ(loaded(load_refresh_token(OAuthProvider::Gmail, "ann@example.com")), "1//first");

    // A non-ASCII character survives the round trip.
    ASSERT_TRUE(store_refresh_token(OAuthProvider::Gmail, "ann@example.com", "second \u00E9").has_value());
    EXPECT_EQ(loaded(load_refresh_token(OAuthProvider::Gmail, "ann@example.com")), "second \u00E9");
    // An empty token is stored and loads back as an empty string, not as nullopt, so an empty
    // secret stays distinct from an absent one.
    ASSERT_TRUE(store_refresh_token(OAuthProvider::Gmail, "ann@example.com", "").has_value());
    EXPECT_EQ(loaded(load_refresh_token(OAuthProvider::Gmail, "ann@example.com")), "");

    ASSERT_TRUE(clear_refresh_token(OAuthProvider::Gmail, "ann@example.com").has_value());
    EXPECT_EQ(loaded(load_refresh_token(OAuthProvider::Gmail, "ann@example.com")), std::nullopt);
    // Clearing the token leaves the provider's last user untouched.
    EXPECT_EQ(loaded(load_last_user(OAuthProvider::Gmail)), "ann@example.com");
}

// Case differs, so two accounts are stored for one provider, plus the same account under the other
// provider. Each entry keeps its own value, and clearing the Gmail entries leaves the Outlook ones
// in place.
TEST_F(KeychainTest, EntriesAreKeyedExactly)
{
    ASSERT_TRUE(store_refresh_token(OAuthProvider::Gmail, "ann@example.com", "lower").has_value());
    ASSERT_TRUE(store_refresh_token(OAuthProvider::Gmail, "Ann@Example.com", "mixed").has_value());
    ASSERT_TRUE(store_refresh_token(OAuthProvider::Outlook, "ann@example.com", "outlook").has_value());
    ASSERT_TRUE(store_last_user(OAuthProvider::Outlook, "bob@example.com").has_value());
    EXPECT_EQ(loaded(load_refresh_token(OAuthProvider::Gmail, "ann@example.com")), "lower");
    EXPECT_EQ(loaded(load_refresh_token(OAuthProvider::Gmail, "Ann@Example.com")), "mixed");
    EXPECT_EQ(loaded(load_refresh_token(OAuthProvider::Outlook, "ann@example.com")), "outlook");

    ASSERT_TRUE(clear_refresh_token(OAuthProvider::Gmail, "ann@example.com").has_value());
    ASSERT_TRUE(clear_last_user(OAuthProvider::Gmail).has_value());
    EXPECT_EQ(loaded(load_refresh_token(OAuthProvider::Outlook, "ann@example.com")), "outlook");
    EXPECT_EQ(loaded(load_last_user(OAuthProvider::Outlook)), "bob@example.com");
}

TEST_F(KeychainTest, SharesEntriesWithSecretTool)
{
    // Seeded under the generic schema, as secret-tool's own lookups and ours both see it.
    auto seeded = m_keyring.secret_tool(
        "store --label=seed xdg:schema org.freedesktop.Secret.Generic service vestriel account outlook:last_user", "carol@example.com");
    ASSERT_EQ(seeded.status, 0) << seeded.output;
    EXPECT_EQ(loaded(load_last_user(OAuthProvider::Outlook)), "carol@example.com");
    // A store replaces the seeded item rather than adding a second one.
    ASSERT_TRUE(store_last_user(OAuthProvider::Outlook, "dave@example.com").has_value());
    // Searching with --all lists every matching item, so the old value's absence shows there is
    // one item, not two.
    auto listed = m_keyring.secret_tool("search --all service vestriel account outlook:last_user");
    EXPECT_EQ(listed.output.find("carol"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("dave@example.com"), std::string::npos) << listed.output;
    // secret-tool lookup exits non-zero when no item matches.
    auto looked_up = m_keyring.secret_tool("lookup service vestriel account gmail:last_user");
    EXPECT_NE(looked_up.status, 0) << "gmail has no entry";
}

TEST_F(KeychainTest, AccountNamesThatCannotBeKeys)
{
    // The explicit length keeps the embedded NUL, which a plain literal would cut off.
    std::string const with_nul("ann\0evil", 8);
    EXPECT_THAT(store_refresh_token(OAuthProvider::Gmail, with_nul, "t"),
        IsErrorText(app::ErrorKind::OAuth, "OAuth error: Keyring entry creation failed: the account name contains a NUL character"));
    EXPECT_THAT(load_refresh_token(OAuthProvider::Gmail, "\xFF"),
        IsErrorText(app::ErrorKind::OAuth, "OAuth error: Keyring entry creation failed: the account name is not valid UTF-8"));
    // Nothing was written under the text before the NUL, so the rejected store did not fall back
    // to a truncated key.
    EXPECT_EQ(loaded(load_refresh_token(OAuthProvider::Gmail, "ann")), std::nullopt);
}

TEST_F(KeychainTest, SecretThatIsNotTextFailsTheLoad)
{
    // Bytes that are not UTF-8 store without complaint; only the load rejects them.
    ASSERT_TRUE(store_refresh_token(OAuthProvider::Gmail, "bob@example.com", "\xFF\xFE").has_value());
    EXPECT_THAT(load_refresh_token(OAuthProvider::Gmail, "bob@example.com"),
        IsErrorText(app::ErrorKind::OAuth, "OAuth error: Failed to load token from keyring: the stored secret is not valid UTF-8"));
}
