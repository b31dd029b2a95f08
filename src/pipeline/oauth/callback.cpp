/*
 * Reads the browser's redirect to the loopback listener and builds the page sent back. The raw
 * bytes are first made valid UTF-8. Only the query of the request line's target is then split into
 * name-value pairs, and just code, state and error are kept. check_callback compares the state
 * before it looks at error or code. callback_response wraps one of two fixed HTML pages in a
 * complete response.
 */
#include "pipeline/oauth/callback.hpp"

#include <fmt/format.h>

#include "pipeline/oauth/pkce.hpp"
#include "platform/text.hpp"

namespace pipeline::oauth {

using app::ErrorKind;

namespace {

constexpr std::string_view kSuccessPage
    = "<html><body><h1>Authentication Successful</h1><p>You can close this window and return to Vestriel.</p></body></html>";
constexpr std::string_view kFailurePage
    = "<html><body><h1>Authentication Failed</h1><p>You can close this window.</p></body></html>";

// Unknown names are ignored. A known name seen again overwrites the earlier value.
void set_value(CallbackValues& values, std::string_view name, std::string_view raw_value)
{
    std::optional<std::string>* target = nullptr;
    if (name == "code")
        target = &values.code;
    else if (name == "state")
        target = &values.state;
    else if (name == "error")
        target = &values.error;
    if (target)
        *target = decode_callback_value(raw_value);
}

}

std::string decode_utf8_lossy(std::string_view bytes)
{
    return platform::text::to_valid_utf8(bytes, platform::text::InvalidUtf8::MaximalSubpart);
}

app::Result<CallbackValues> parse_callback_request(std::string_view bytes)
{
    std::string const text = decode_utf8_lossy(bytes);
    std::string_view request = text;
    if (request.empty())
        return app::make_error(ErrorKind::OAuth, "Empty callback request");
    // A trailing '\r' is stripped only when a '\n' follows, so a request with no newline keeps its
    // last byte.
    std::string_view line = request.substr(0, request.find('\n'));
    if (line.size() < request.size() && line.ends_with('\r'))
        line.remove_suffix(1);

    // The second word is the target, for example "/?code=x&state=y" from "GET /?code=x&state=y
    // HTTP/1.1".
    auto tokens = platform::text::split_words(line);
    if (tokens.size() < 2)
        return app::make_error(ErrorKind::OAuth, "Invalid callback request");
    std::string_view target = tokens[1];

    auto question = target.find('?');
    if (question == std::string_view::npos)
        return app::make_error(ErrorKind::OAuth, "No query params in callback");
    std::string_view query = target.substr(question + 1);
    // Anything from a second '?' on is dropped: "/?code=a?b" gives the query "code=a".
    query = query.substr(0, query.find('?'));

    CallbackValues values;
    // Empty pieces from "&&" or a trailing '&' are skipped. The loop ends after the last piece,
    // the one with no '&' after it.
    for (;;) {
        auto amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        if (!piece.empty()) {
            auto equals = piece.find('=');
            if (equals == std::string_view::npos)
                set_value(values, piece, "");
            else
                set_value(values, piece.substr(0, equals), piece.substr(equals + 1));
        }
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return values;
}

bool carries_state(CallbackValues const& values, std::string_view expected_state)
{
    return values.state && *values.state == expected_state;
}

app::Result<void> check_callback(CallbackValues const& values, std::string_view expected_state)
{
    // When the state matches and both error and code are present, the error wins, for example
    // "Authentication denied: access_denied".
    if (!carries_state(values, expected_state))
        return app::make_error(ErrorKind::OAuth, "State mismatch \u2014 possible CSRF attack");
    if (values.error)
        return app::make_error(ErrorKind::OAuth, "Authentication denied: {}", *values.error);
    // The token endpoint can do nothing with an empty code.
    if (!values.code || values.code->empty())
        return app::make_error(ErrorKind::OAuth, "No authorization code in callback");
    return {};
}

std::string callback_response(CallbackPage page)
{
    std::string_view body = page == CallbackPage::Success ? kSuccessPage : kFailurePage;
    // Both pages are pure ASCII, so Content-Length is their character count. "Connection: close"
    // tells the browser that no further request comes on this socket.
    return fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
        body.size(), body);
}

}
