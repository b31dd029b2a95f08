/*
 * Tests the text helpers of the OAuth flow. These cover form encoding of single values and whole
 * bodies, the authorization URL built for each provider, endpoint overrides, and provider words.
 * They also cover PKCE verifier and challenge generation, the state value, and decoding of
 * callback query values. Table cases run under SCOPED_TRACE, so a failure names the case that
 * broke.
 */
#include <gtest/gtest.h>

#include "pipeline/oauth/pkce.hpp"
#include "pipeline/oauth/callback.hpp"
#include "platform/base64.hpp"
#include "platform/sha256.hpp"
#include "platform/text.hpp"
#include "support/matchers.hpp"

using namespace pipeline::oauth;
using testing_support::IsErrorText;

namespace {

// string_view fields let a case hold an embedded NUL when built with an explicit length.
struct TextCase {
    char const* name;
    std::string_view input;
    std::string_view expected;
};

}

// The literal set is letters, digits and * - . _; a space becomes +. Every other byte, including +
// and ~, becomes one %XX escape with upper-case hex.
TEST(OAuthForm, EncodesAsTheUrlStandardWrites)
{
    static constexpr TextCase kCases[] = {
        { "literal set", "AZaz09*-._", "AZaz09*-._" },
        { "space is plus", "a b", "a+b" },
        { "plus and tilde are escaped", "+~", "%2B%7E" },
        { "url", "http://localhost:5", "http%3A%2F%2Flocalhost%3A5" },
        { "two bytes of utf-8, upper-case hex", "\xC3\xA9", "%C3%A9" },
        { "reserved", "!'()&=?#%", "%21%27%28%29%26%3D%3F%23%25" },
        { "control and nul", std::string_view("\n\0", 2), "%0A%00" },
        { "empty", "", "" },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(form_encode(c.input), c.expected);
    }
}

// Pairs keep their given order, and both names and values are encoded. For example, "x&y=z"
// becomes "x%26y%3Dz", so a value cannot add a pair to the body.
TEST(OAuthForm, BodyKeepsOrderAndEncodesBothSides)
{
    QueryPair const pairs[] = { { "b c", "1 2" }, { "a", "x&y=z" } };
    EXPECT_EQ(form_body(pairs), "b+c=1+2&a=x%26y%3Dz");
}

// Parameters come in a fixed order, with access_type=offline last, added for Gmail.
TEST(OAuthAuthorizationUrl, GmailPairsInOrderWithAccessType)
{
    OAuthConfig const config { "id 1.apps", "secret-value", OAuthProvider::Gmail };
    auto url = build_authorization_url(config, provider_endpoints(OAuthProvider::Gmail).authorization,
        redirect_uri(51234), "STATE_-x", "CHALLENGE");
    EXPECT_EQ(url,
        "https://accounts.google.com/o/oauth2/v2/auth?client_id=id+1.apps&response_type=code"
        "&redirect_uri=http%3A%2F%2Flocalhost%3A51234&scope=https%3A%2F%2Fmail.google.com%2F&state=STATE_-x"
        "&code_challenge=CHALLENGE&code_challenge_method=S256&access_type=offline");
    // The client secret must never reach the URL handed to the browser.
    EXPECT_EQ(url.find("secret"), std::string::npos);
}

TEST(OAuthAuthorizationUrl, OutlookHasNoAccessType)
{
    OAuthConfig const config { "0000-guid", std::nullopt, OAuthProvider::Outlook };
    auto url = build_authorization_url(config, provider_endpoints(OAuthProvider::Outlook).authorization,
        redirect_uri(80), "S", "C");
    // Outlook's two scopes are joined by a space, which encodes as +.
    EXPECT_EQ(url,
        "https://login.microsoftonline.com/common/oauth2/v2.0/authorize?client_id=0000-guid&response_type=code"
        "&redirect_uri=http%3A%2F%2Flocalhost%3A80"
        "&scope=https%3A%2F%2Foutlook.office.com%2FIMAP.AccessAsUser.All+offline_access&state=S"
        "&code_challenge=C&code_challenge_method=S256");
}

// An override replaces only the scheme, host and port and keeps each provider's path. A trailing
// slash on the base gives no double slash. provider_from_word is case-sensitive.
TEST(OAuthProviders, EndpointOverrideKeepsPaths)
{
    auto gmail = provider_endpoints(OAuthProvider::Gmail, "http://127.0.0.1:9/");
    EXPECT_EQ(gmail.authorization, "http://127.0.0.1:9/o/oauth2/v2/auth");
    EXPECT_EQ(gmail.token, "http://127.0.0.1:9/token");
    auto outlook = provider_endpoints(OAuthProvider::Outlook, "http://127.0.0.1:9");
    EXPECT_EQ(outlook.token, "http://127.0.0.1:9/common/oauth2/v2.0/token");
    EXPECT_EQ(provider_endpoints(OAuthProvider::Gmail).token, "https://oauth2.googleapis.com/token");
    EXPECT_EQ(provider_word(OAuthProvider::Outlook), "outlook");
    EXPECT_EQ(provider_from_word("Gmail"), std::nullopt);
}

TEST(OAuthPkce, ChallengeIsTheDigestOfTheVerifier)
{
    auto is_base64url = [](std::string const& text) {
        return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") == std::string::npos;
    };
    auto first = generate_pkce();
    auto second = generate_pkce();
    // Both lengths are fixed. Forty-three is the unpadded base64url length of 32 bytes, the size
    // of the SHA-256 digest the challenge encodes.
    EXPECT_EQ(first.verifier.size(), 43u);
    EXPECT_EQ(first.challenge.size(), 43u);
    EXPECT_TRUE(is_base64url(first.verifier) && is_base64url(first.challenge));
    auto digest = platform::digest::sha256(first.verifier);
    EXPECT_EQ(first.challenge, platform::base64::encode_url(std::string_view(reinterpret_cast<char const*>(digest.data()), digest.size())));
    // Two calls differing shows each verifier is freshly random.
    EXPECT_NE(first.verifier, second.verifier);
    auto state = generate_state();
    EXPECT_EQ(state.size(), 22u);
    EXPECT_TRUE(is_base64url(state));
    EXPECT_NE(state, generate_state());
}

// Each %XX gives one byte, and every byte becomes the Latin-1 character of that value. A missing
// digit counts as 0: "x%4" reads 0x40, '@'. A non-hex pair is copied with that 0 filled in and is
// skipped as a whole. For example, in "%%41" the pair "%4" is not hex, so "%%4" is copied and the
// "1" follows. The hex reading accepts a leading + as a sign.
TEST(OAuthPercentDecode, OneByteOneCharacter)
{
    static constexpr TextCase kCases[] = {
        { "hex digit pair", "%41", "A" },
        { "lower-case hex", "%2f%2F", "//" },
        { "plus is space", "a+b", "a b" },
        { "not hex: copied", "%zz", "%zz" },
        { "utf-8 sequence becomes two latin-1 characters", "%C3%A9", "\u00C3\u00A9" },
        { "missing last digit counts as 0", "x%4", "x@" },
        { "missing digit of a non-hex pair is copied as 0", "x%z", "x%z0" },
        { "lone percent sign", "x%", std::string_view("x\0", 2) },
        { "plus sign prefix reads as hex", "%+A", "\n" },
        { "minus sign is not hex", "%-1", "%-1" },
        { "two plus signs", "%++", "%++" },
        { "raw non-ascii bytes become latin-1", "\xC3\xA9", "\u00C3\u00A9" },
        { "high value", "%FF", "\u00FF" },
        { "decoding goes on after the pair", "%41%42c", "ABc" },
        { "percent after a non-hex pair", "%%41", "%%41" },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_callback_value(c.input), c.expected);
    }
    // Mapping each byte to a Latin-1 character yields valid UTF-8 even from bytes that are not
    // UTF-8.
    EXPECT_TRUE(platform::text::is_valid_utf8(decode_callback_value("\xFF\xFE%80")));
}
