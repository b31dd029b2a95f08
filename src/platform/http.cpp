/*
 * Each request goes through prepare, which builds a curl handle from Options, and then perform.
 * perform adds the headers, points both callbacks at one Transfer on its stack, runs curl and
 * turns the outcome into a status or a text. post and get use whole, which gathers the body in
 * memory up to max_body. get_stream passes each piece to the caller's handlers instead. start
 * makes sure on_start runs at most once, whether the final head's blank line, the first body piece
 * or the end of the transfer reaches it first.
 */
#include "platform/http.hpp"

#include <cstdlib>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "platform/handles.hpp"
#include "platform/try.hpp"

namespace platform::http {

namespace {

using CurlHandle = CHandle<CURL, curl_easy_cleanup>;
using HeaderList = CHandle<curl_slist, curl_slist_free_all>;

// curl_global_init must run before any handle is made and must not race with other threads, so
// call_once runs it exactly once for the process.
void global_init()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State shared by the header and write callbacks through curl's user pointer. It lives on
// perform's stack for the whole of curl_easy_perform.
struct Transfer {
    CURL* curl;
    StreamHandlers const* handlers;
    bool started = false;
    // Set when a handler refuses or throws, so that perform reports kStoppedByReceiver instead of
    // curl's generic write error.
    bool stopped = false;
    bool follow_redirects = true;
    bool head_has_location = false; // of the response whose head is being read
};

std::optional<std::uint64_t> announced_length(CURL* curl)
{
    // curl gives -1 when no length was announced, and that becomes nullopt.
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(length);
}

long status_of(CURL* curl)
{
    // Stays 0 when curl reports no response code.
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// started is set before on_start is called, so later calls return true without calling it again. A
// false from on_start marks the transfer stopped and returns false on this call only.
bool start(Transfer& transfer)
{
    if (transfer.started)
        return true;
    transfer.started = true;
    if (transfer.handlers->on_start && !transfer.handlers->on_start(status_of(transfer.curl), announced_length(transfer.curl))) {
        transfer.stopped = true;
        return false;
    }
    return true;
}

// curl's write callback: no exception may pass through curl's frames.
extern "C" std::size_t write_piece(char* data, std::size_t size, std::size_t count, void* user) noexcept
{
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    try {
        if (!start(transfer))
            return CURL_WRITEFUNC_ERROR;
        if (transfer.handlers->on_piece && !transfer.handlers->on_piece(std::string_view(data, length))) {
            transfer.stopped = true;
            return CURL_WRITEFUNC_ERROR;
        }
    } catch (...) {
        transfer.stopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    // Returning the full length tells curl that every byte was taken.
    return length;
}

// Only `text` is lower-cased, so `prefix` must already be lower case. For example, "Location: /x"
// matches "location:".
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// curl's header callback, once per header line of every response (interim and followed
// redirects included). The blank line that ends the final response's head starts the
// transfer, so a body that fails before its first byte is still seen as a body failure.
extern "C" std::size_t read_header_line(char* data, std::size_t size, std::size_t count, void* user) noexcept
{
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    std::string_view line(data, length);
    try {
        // Each response head starts with a status line, so the Location flag is reset for every
        // head, including each redirect.
        if (line.starts_with("HTTP/")) {
            transfer.head_has_location = false;
        } else if (starts_with_ignoring_case(line, "location:")) {
            transfer.head_has_location = true;
        } else if (line == "\r\n" || line == "\n") {
            long status = status_of(transfer.curl);
            // 1xx heads are interim; 0 would be a proxy's answer to CONNECT.
            bool interim = status < 200;
            // curl follows any 3xx that names a Location.
            bool followed = transfer.follow_redirects && transfer.head_has_location && status >= 300 && status < 400;
            // For example, a 301 with Location while following redirects is skipped, because its
            // body is not the final one. A 304 without Location starts the transfer.
            if (!interim && !followed && !start(transfer))
                return CURL_WRITEFUNC_ERROR;
        }
    } catch (...) {
        transfer.stopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

Expected<CurlHandle> prepare(std::string const& url, Options const& options, char* error_buffer)
{
    global_init();
    CurlHandle curl(curl_easy_init());
    if (!curl)
        return std::unexpected(fmt::format("request to {} failed: curl_easy_init returned nothing", url));
    // CURLOPT_NOSIGNAL keeps curl from using signals, which use from many threads requires. Both
    // the first request and any redirect are limited to http and https, with at most 10 redirects.
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    // CURLOPT_LOW_SPEED_LIMIT of 1 byte per second over stall_timeout seconds fails a transfer
    // that received nothing during that time.
    if (options.stall_timeout.count() > 0) {
        // Below one byte per second over the whole period: nothing arrived at all.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
    }
    // An empty string offers every encoding curl supports, and curl decodes the body before
    // write_piece sees it.
    if (options.accept_encoding)
        curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    if (char const* bundle = std::getenv("SSL_CERT_FILE"); bundle && *bundle)
        curl_easy_setopt(c, CURLOPT_CAINFO, bundle);
    return curl;
}

std::string describe_failure(std::string const& url, CURLcode code, char const* error_buffer)
{
    // curl fills the buffer with detail only for some failures. When it is empty, only curl's
    // short text for the code is used.
    if (error_buffer[0])
        return fmt::format("request to {} failed: {}: {}", url, curl_easy_strerror(code), error_buffer);
    return fmt::format("request to {} failed: {}", url, curl_easy_strerror(code));
}

// One transfer: the options' headers plus what `configure` adds, the body to the handlers.
Expected<long> perform(std::string const& url, Options const& options, StreamHandlers const& handlers,
    std::function<void(CURL*, curl_slist*&)> const& configure)
{
    // The buffer is zeroed so that describe_failure finds an empty detail when curl wrote none.
    char error_buffer[CURL_ERROR_SIZE] = {};
    auto curl = prepare(url, options, error_buffer);
    if (!curl)
        return std::unexpected(curl.error());
    // The list is built raw so that `configure` can append to it, and only then is it owned by
    // HeaderList. curl reads the list during curl_easy_perform, so it must stay alive until that
    // call returns.
    curl_slist* raw_headers = nullptr;
    for (auto const& header : options.headers)
        raw_headers = curl_slist_append(raw_headers, header.c_str());
    configure(curl->get(), raw_headers);
    HeaderList headers(raw_headers);
    if (headers)
        curl_easy_setopt(curl->get(), CURLOPT_HTTPHEADER, headers.get());
    Transfer transfer { curl->get(), &handlers };
    transfer.follow_redirects = options.follow_redirects;
    curl_easy_setopt(curl->get(), CURLOPT_WRITEFUNCTION, write_piece);
    curl_easy_setopt(curl->get(), CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl->get(), CURLOPT_HEADERFUNCTION, read_header_line);
    curl_easy_setopt(curl->get(), CURLOPT_HEADERDATA, &transfer);
    // Keeps the head of a proxy's CONNECT reply away from read_header_line.
    curl_easy_setopt(curl->get(), CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    CURLcode code = curl_easy_perform(curl->get());
    // Checked before `code` because a refusal also surfaces as a curl write error, and the
    // receiver's stop takes precedence.
    if (transfer.stopped)
        return std::unexpected(std::string(kStoppedByReceiver));
    if (code != CURLE_OK)
        return std::unexpected(describe_failure(url, code, error_buffer));
    // Runs on_start when neither a blank head line nor a body piece triggered it. This way every
    // successful transfer calls on_start once, and a refusal still fails the request.
    if (!start(transfer))
        return std::unexpected(std::string(kStoppedByReceiver));
    return status_of(curl->get());
}

// too_long tells a size overrun apart from other stops. on_start refuses an announced length above
// max_body before any body arrives. on_piece compares each piece with the room that is left, and
// the subtraction cannot go below zero because the body never passes max_body. For example, with
// max_body 1048576, a body of 1048000 and a piece of 1000: 1000 > 576, so the piece is refused.
Expected<Response> whole(std::string const& url, Options const& options,
    std::function<void(CURL*, curl_slist*&)> const& configure)
{
    Response response;
    bool too_long = false;
    StreamHandlers handlers;
    handlers.on_start = [&](long, std::optional<std::uint64_t> length) {
        response.content_length = length;
        too_long = length && *length > options.max_body;
        return !too_long;
    };
    handlers.on_piece = [&](std::string_view piece) {
        too_long = piece.size() > options.max_body - response.body.size();
        if (too_long)
            return false;
        response.body.append(piece);
        return true;
    };
    auto status = perform(url, options, handlers, configure);
    // Checked before `status`, which in this case holds only kStoppedByReceiver.
    if (too_long)
        return std::unexpected(fmt::format("request to {} failed: the reply is longer than {} bytes", url, options.max_body));
    response.status = TRY(std::move(status));
    return response;
}

}

Expected<Response> post(std::string const& url, std::string_view content_type, std::string_view body,
    Options const& options)
{
    // curl_slist_append copies the header text. CURLOPT_POSTFIELDS does not copy `body`, which the
    // caller's view keeps alive until `whole` returns.
    std::string content_type_header = fmt::format("Content-Type: {}", content_type);
    return whole(url, options, [&](CURL* curl, curl_slist*& headers) {
        headers = curl_slist_append(headers, content_type_header.c_str());
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    });
}

Expected<Response> get(std::string const& url, Options const& options)
{
    return whole(url, options, [](CURL* curl, curl_slist*&) { curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L); });
}

std::string failed_status_text(long status)
{
    return fmt::format("The requested URL returned error: {}", status);
}

// No max_body limit applies here; the caller's handlers decide how much to accept.
Expected<long> get_stream(std::string const& url, StreamHandlers const& handlers, Options const& options)
{
    return perform(url, options, handlers, [](CURL* curl, curl_slist*&) { curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L); });
}

}
