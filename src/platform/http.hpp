#pragma once
// A small HTTP client on libcurl: a whole-body POST and a streamed GET. TLS uses the system
// trust store (SSL_CERT_FILE, when set, names the bundle instead); proxies come from the usual
// environment variables (https_proxy, no_proxy, ...). Failures are texts naming the URL and
// what went wrong; an HTTP error status is not a failure here, callers judge the status.
// Safe to call from any thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expected.hpp"

namespace platform::http {

// Replies read whole (post, get) are JSON of a few kilobytes; no real one reaches this, so a
// peer that sends more is cut off instead of filling memory.
inline constexpr std::uint64_t kMaxWholeBody = std::uint64_t { 1 } << 20;

struct Options {
    std::chrono::milliseconds timeout { 0 };          // whole transfer; 0: none
    std::chrono::milliseconds connect_timeout { 30000 };
    std::chrono::seconds stall_timeout { 0 };         // fail when no byte arrives for this long; 0: never
    std::uint64_t max_body = kMaxWholeBody;           // for post and get; streams judge their own
    bool follow_redirects = true;
    std::vector<std::string> headers;                 // "Name: value"
    bool accept_encoding = true;                      // offer compressed bodies (decoded on arrival)
};

struct Response {
    long status = 0;
    std::optional<std::uint64_t> content_length;      // as announced, when announced
    std::string body;
};

// A body longer than `options.max_body` (announced or received) fails: "request to URL failed:
// the reply is longer than N bytes".
Expected<Response> post(std::string const& url, std::string_view content_type, std::string_view body,
    Options const& options = {});

Expected<Response> get(std::string const& url, Options const& options = {});

struct StreamHandlers {
    // Called once, when the head of the final response (after redirects) has arrived, before
    // the first piece of the body, with its status and announced length. Returning false
    // stops the transfer. A transfer that fails before this call never reached a final head.
    std::function<bool(long status, std::optional<std::uint64_t> content_length)> on_start;
    // Called for every piece of the body as it arrives. Returning false stops the transfer.
    std::function<bool(std::string_view piece)> on_piece;
};

// The final status on a complete transfer; an error when the transfer failed or a handler
// stopped it ("stopped by the receiver").
Expected<long> get_stream(std::string const& url, StreamHandlers const& handlers, Options const& options = {});

inline constexpr char kStoppedByReceiver[] = "stopped by the receiver";

// The client's description of an error status (400 to 599): the text libcurl itself gives
// such a status, "The requested URL returned error: 404".
std::string failed_status_text(long status);

}
