#pragma once
// The one request a browser sends to the sign-in's loopback listener: reading its values, and
// the page that answers it. Untrusted bytes; nothing here fails on them but with an error.

#include <optional>
#include <string>
#include <string_view>

#include "errors.hpp"

namespace pipeline::oauth {

struct CallbackValues {
    std::optional<std::string> code;
    std::optional<std::string> state;
    std::optional<std::string> error;

    bool operator==(CallbackValues const&) const = default;
};

// UTF-8 with each invalid sequence (its maximal part, as Unicode recommends) as one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// `bytes` as read from the connection, decoded as UTF-8 with decode_utf8_lossy. The request
// target of the first line (method not looked at), then its query up to a second
// "?": pieces split at "&", a name up to the first "=", values percent-decoded; "code",
// "state" and "error" are kept, a later one replacing an earlier one.
//   "GET /?code=a%2Fb&state=S HTTP/1.1" -> code "a/b", state "S"
// Fails with "Empty callback request", "Invalid callback request" or "No query params in callback".
app::Result<CallbackValues> parse_callback_request(std::string_view bytes);

// The callback names a state equal byte for byte to `expected_state`: only then is it this
// run's redirect, whose other values count.
bool carries_state(CallbackValues const& values, std::string_view expected_state);

// The checks made before the browser is told anything: a state other than `expected_state`
// (nothing else of such a request can be trusted, its `error` included), then an `error`,
// then a missing or empty code.
app::Result<void> check_callback(CallbackValues const& values, std::string_view expected_state);

enum class CallbackPage {
    Success,
    Failure,
};

// The complete HTTP/1.1 response carrying that page, connection closing.
std::string callback_response(CallbackPage page);

}
