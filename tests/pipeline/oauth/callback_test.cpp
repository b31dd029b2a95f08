/*
 * Table-driven checks of the pure helpers behind the OAuth loopback callback.
 * parse_callback_request reads code, state and error from the query of the first request line, and
 * check_callback judges those against the expected state in a fixed order. callback_response
 * yields the exact HTTP replies, and decode_utf8_lossy replaces invalid UTF-8. A null char pointer
 * in the tables means an absent value, which value turns into nullopt.
 */
#include <gtest/gtest.h>

#include "pipeline/oauth/callback.hpp"
#include "support/matchers.hpp"

using namespace pipeline::oauth;
using testing_support::IsErrorText;

namespace {

// Null becomes nullopt, and any other text, including empty, becomes a present value; this keeps
// absent and empty apart, as the empty-code cases need.
std::optional<std::string> value(char const* text)
{
    return text ? std::optional<std::string>(text) : std::nullopt;
}

}

// Only the text up to the first line feed is read. It must hold a method and a target, split on
// any run of white space, and the target must contain a ?. An empty request, a line without a
// target and a target without a query each give their own error, while a bare ? parses with all
// three fields absent.
TEST(OAuthCallback, ParsesTheRequestLine)
{
    struct Case {
        char const* name;
        std::string_view request;
        char const* error; // display text, or null for success
        // A null code, state or denied means the parse must leave that field absent.
        char const* code = nullptr;
        char const* state = nullptr;
        char const* denied = nullptr;
    };
    // Worked through: %2F in the first case decodes to a slash, giving 4/0Ab. Names are matched as
    // written, so co%64e and Code set nothing. Values are percent-decoded byte by byte into
    // characters: %C3%A9+x gives U+00C3 and U+00A9, then a space and x. An invalid byte is first
    // turned into U+FFFD, whose three UTF-8 bytes are then each read as one character.
    static constexpr Case kCases[] = {
        { "code with an encoded slash", "GET /?code=4%2F0Ab&state=S HTTP/1.1\r\nHost: localhost\r\n\r\n", nullptr, "4/0Ab", "S" },
        { "error and state", "GET /?error=access_denied&state=T HTTP/1.1\r\n", nullptr, nullptr, "T", "access_denied" },
        { "state only", "GET /?state=S HTTP/1.1", nullptr, nullptr, "S" },
        { "repeated key: the last wins", "GET /?code=first&code=second&state=S HTTP/1.1\r\n", nullptr, "second", "S" },
        { "further = stay in the value", "GET /?code=a=b==&state=S HTTP/1.1\r\n", nullptr, "a=b==", "S" },
        { "empty code is present", "GET /?code=&state=S HTTP/1.1\r\n", nullptr, "", "S" },
        { "name without = is empty", "GET /?code&state=S HTTP/1.1\r\n", nullptr, "", "S" },
        { "a second ? ends the query", "GET /?code=c&state=S?state=X HTTP/1.1\r\n", nullptr, "c", "S" },
        { "empty pieces and other names", "GET /?&&scope=x&error_description=y&&code=c& HTTP/1.1\r\n", nullptr, "c" },
        { "names are not decoded", "GET /?co%64e=c&Code=d HTTP/1.1\r\n", nullptr },
        { "target ending in ?", "GET /? HTTP/1.1\r\n", nullptr },
        { "method is not looked at", "POST /?code=c&state=S HTTP/1.1\r\n", nullptr, "c", "S" },
        { "white space runs, no version", "  GET \t /?code=c  \r\n", nullptr, "c" },
        { "only the first line counts", "GET /favicon.ico HTTP/1.1\r\nX: /?code=c\r\n", "OAuth error: No query params in callback" },
        { "no query", "GET / HTTP/1.1\r\n", "OAuth error: No query params in callback" },
        { "one token", "GET\r\n", "OAuth error: Invalid callback request" },
        { "empty first line", "\r\nGET /?code=c HTTP/1.1\r\n", "OAuth error: Invalid callback request" },
        { "white space only", " \t ", "OAuth error: Invalid callback request" },
        { "nothing sent", "", "OAuth error: Empty callback request" },
        { "no line feed: whole text, carriage return kept apart", "GET /?code=c\r", nullptr, "c" },
        { "unicode white space separates", "GET\u00A0/?code=c", nullptr, "c" },
        { "value decoded byte by byte", "GET /?code=%C3%A9+x HTTP/1.1", nullptr, "\u00C3\u00A9 x" },
        { "invalid utf-8 is replaced, then decoded", "GET /?code=\xFF HTTP/1.1", nullptr, "\u00EF\u00BF\u00BD" },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_callback_request(c.request);
        if (c.error) {
            // Errors are compared by kind and full display text, so the "OAuth error: " prefix is
            // part of each expectation.
            EXPECT_THAT(parsed, IsErrorText(app::ErrorKind::OAuth, c.error));
            continue;
        }
        ASSERT_TRUE(parsed.has_value()) << parsed.error().display();
        EXPECT_EQ(parsed->code, value(c.code));
        EXPECT_EQ(parsed->state, value(c.state));
        EXPECT_EQ(parsed->error, value(c.denied));
    }
}

// Order, as the cases fix it: state first, so a mismatched or missing state wins over a reported
// error and over a missing code; then the reported error; then the code, where empty counts as
// missing. The state comparison is exact, so s does not match S.
TEST(OAuthCallback, ChecksInOrder)
{
    struct Case {
        char const* name;
        char const* code;
        char const* state;
        char const* error;
        char const* expected; // null: passes
    };
    static constexpr Case kCases[] = {
        { "all good", "c", "S", nullptr, nullptr },
        { "empty code is a missing code", "", "S", nullptr, "OAuth error: No authorization code in callback" },
        { "error with the state", "c", "S", "access_denied", "OAuth error: Authentication denied: access_denied" },
        { "state first: an error without it counts for nothing", "c", "T", "access_denied",
            "OAuth error: State mismatch \u2014 possible CSRF attack" },
        { "missing code", nullptr, "S", nullptr, "OAuth error: No authorization code in callback" },
        { "state before the code", nullptr, "T", nullptr, "OAuth error: State mismatch \u2014 possible CSRF attack" },
        { "other state", "c", "T", nullptr, "OAuth error: State mismatch \u2014 possible CSRF attack" },
        { "no state", "c", nullptr, nullptr, "OAuth error: State mismatch \u2014 possible CSRF attack" },
        { "state differing in case", "c", "s", nullptr, "OAuth error: State mismatch \u2014 possible CSRF attack" },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        // The expected state is S in every case; the three optional fields are passed in the order
        // code, state, error.
        auto checked = check_callback({ value(c.code), value(c.state), value(c.error) }, "S");
        if (c.expected)
            EXPECT_THAT(checked, IsErrorText(app::ErrorKind::OAuth, c.expected));
        else
            EXPECT_TRUE(checked.has_value());
    }
}

// The failure page is sent with status 200 like the success page; besides the body, only
// Content-Length differs.
TEST(OAuthCallback, ResponsesAreExactBytes)
{
    EXPECT_EQ(callback_response(CallbackPage::Success),
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 116\r\nConnection: close\r\n\r\n"
        "<html><body><h1>Authentication Successful</h1><p>You can close this window and return to Vestriel.</p></body></html>");
    EXPECT_EQ(callback_response(CallbackPage::Failure),
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 89\r\nConnection: close\r\n\r\n"
        "<html><body><h1>Authentication Failed</h1><p>You can close this window.</p></body></html>");
}

// From the cases: a truncated prefix of a valid sequence, such as E2 82 before x or F0 9F 98 at
// the end, becomes one U+FFFD. Bytes that cannot begin or continue a valid sequence at that point,
// as in the overlong, surrogate and above-range cases, become one U+FFFD each.
TEST(OAuthCallback, LossyUtf8ReplacesEachInvalidSequenceOnce)
{
    struct Case {
        char const* name;
        std::string_view input;
        std::string_view expected;
    };
    static constexpr Case kCases[] = {
        { "valid text stays", "a\u00E9\u20AC\U0001F600", "a\u00E9\u20AC\U0001F600" },
        { "truncated three-byte sequence is one replacement", "\xE2\x82x", "\uFFFDx" },
        { "truncated four-byte sequence at the end", "\xF0\x9F\x98", "\uFFFD" },
        { "lone continuation bytes, one each", "\x80\x80", "\uFFFD\uFFFD" },
        { "overlong lead", "\xC0\xAF", "\uFFFD\uFFFD" },
        { "surrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD" },
        { "above U+10FFFF", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD" },
        { "invalid byte", "\xFF", "\uFFFD" },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_utf8_lossy(c.input), c.expected);
    }
}
