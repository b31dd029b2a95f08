/*
 * Implements a small HTTP/1.1 test server on loopback. An acceptor thread polls the listener and
 * starts one worker thread per connection. Each worker parses one request, records a copy under
 * the mutex and passes it to the test's handler with an HttpConnection on the same socket. It then
 * shuts down and closes the socket. The destructor stops the acceptor first, so no new worker can
 * be added, then joins every worker. HttpConnection only writes raw bytes, leaving the shape of
 * each response to the handler.
 */
#include "support/loopback_server.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

namespace testing_support {

namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    // Goes through unsigned char because std::tolower on a negative char value is undefined.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Reads one request; false when the peer closed first or sent garbage.
bool read_request(int fd, HttpRequest& request)
{
    std::string data;
    char buffer[8192];
    std::size_t header_end;
    // Reads until the blank line that ends the head; bytes received past it are already the start
    // of the body.
    while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return false;
        data.append(buffer, static_cast<std::size_t>(got));
    }
    std::string_view head(data.data(), header_end);
    std::size_t line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    // For "GET /a?b=1 HTTP/1.1", first_space is 3 and second_space 10, which gives method "GET"
    // and target "/a?b=1".
    auto first_space = request_line.find(' ');
    auto second_space = request_line.find(' ', first_space + 1);
    if (first_space == std::string_view::npos || second_space == std::string_view::npos)
        return false;
    request.method = request_line.substr(0, first_space);
    request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
    // When the head is only the request line, `at` starts at head.size() and no header lines are
    // parsed.
    std::size_t at = line_end == std::string_view::npos ? head.size() : line_end + 2;
    while (at < head.size()) {
        std::size_t end = head.find("\r\n", at);
        if (end == std::string_view::npos)
            end = head.size();
        std::string_view line = head.substr(at, end - at);
        auto colon = line.find(':');
        // Lines without a colon are ignored; leading spaces of a value are dropped and trailing
        // ones kept.
        if (colon != std::string_view::npos) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.remove_prefix(1);
            request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
        }
        // On the last line, end is head.size(), so end + 2 passes the end and the loop stops.
        at = end + 2;
    }
    std::size_t length = 0;
    if (auto value = request.header("Content-Length"); !value.empty())
        length = std::stoul(value);
    request.body = data.substr(header_end + 4);
    // Reads until at least `length` body bytes are in; extra bytes from the last recv are kept,
    // not trimmed.
    while (request.body.size() < length) {
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return false;
        request.body.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

}

std::string HttpRequest::header(std::string_view name) const
{
    std::string wanted = lower(name);
    for (auto const& [key, value] : headers) {
        // Both sides are lowered, so "content-length" matches "Content-Length"; the first matching
        // header wins.
        if (lower(key) == wanted)
            return value;
    }
    return {};
}

bool HttpConnection::send(std::string_view bytes)
{
    // ::send may write only part of the buffer, so the loop moves past what was sent until all of
    // it is out. MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
    while (!bytes.empty()) {
        ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void HttpConnection::wait_for_close(std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        // The time left is recomputed each round, so the total wait stays within `limit` however
        // many reads happen.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        pollfd entry { m_fd, POLLIN, 0 };
        int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        // A poll interrupted by a signal is retried with the time that remains.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return;
        char buffer[4096];
        // Data from the peer is read and dropped; a read of 0 means it closed, which ends the
        // wait.
        if (::recv(m_fd, buffer, sizeof buffer, 0) <= 0)
            return;
    }
}

bool HttpConnection::respond(int status, std::string_view body, std::string_view content_type,
    std::vector<std::string> const& extra_headers)
{
    // The reason phrase is always "X"; only the numeric status varies. "Connection: close" matches
    // the worker closing the socket after the handler.
    std::string head = fmt::format("HTTP/1.1 {} X\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n",
        status, content_type, body.size());
    for (auto const& header : extra_headers)
        head += header + "\r\n";
    head += "\r\n";
    // The body is sent only if the whole head went out.
    return send(head) && send(body);
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler)
    : m_handler(std::move(handler))
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listener, 64) != 0)
        throw std::runtime_error(fmt::format("loopback server: {}", std::strerror(errno)));
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { accept_loop(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    m_stopping = true;
    m_acceptor.join();
    ::close(m_listener);
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(m_mutex);
        // Workers are moved out under the lock and joined without it, because a worker still
        // running takes the same mutex to record its request.
        workers.swap(m_workers);
    }
    for (auto& worker : workers)
        worker.join();
}

std::string LoopbackHttpServer::base_url() const
{
    return fmt::format("http://127.0.0.1:{}", m_port);
}

std::vector<HttpRequest> LoopbackHttpServer::requests()
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void LoopbackHttpServer::accept_loop()
{
    while (!m_stopping) {
        pollfd waiting { m_listener, POLLIN, 0 };
        // The 50 ms poll timeout lets the loop check m_stopping regularly instead of blocking in
        // accept.
        if (::poll(&waiting, 1, 50) <= 0)
            continue;
        int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard lock(m_mutex);
        // Each worker thread is kept so the destructor can join it; the lock guards the vector,
        // which the destructor also takes.
        m_workers.emplace_back([this, fd] { serve(fd); });
    }
}

void LoopbackHttpServer::serve(int fd)
{
    HttpRequest request;
    // A request that fails to parse, or a peer that closes early, is neither recorded nor handed
    // to the handler.
    if (read_request(fd, request)) {
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
        }
        HttpConnection connection(fd);
        m_handler(request, connection);
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

}
