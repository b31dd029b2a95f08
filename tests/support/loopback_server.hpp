#pragma once
// A scriptable HTTP/1.1 server on 127.0.0.1 for tests: it reads each request (headers and a
// Content-Length body) and hands it to the handler, which writes whatever raw bytes the test
// wants (false lengths, chunked bodies, a connection dropped mid-body). One thread per
// connection; the connection closes when the handler returns.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace testing_support {

struct HttpRequest {
    std::string method;
    std::string target;                                   // "/path?query"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name (compared without case), or "".
    std::string header(std::string_view name) const;
};

class HttpConnection {
public:
    explicit HttpConnection(int fd)
        : m_fd(fd)
    {
    }
    // False when the peer is gone.
    bool send(std::string_view bytes);
    // Waits until the peer closes the connection (or `limit` passes), reading what it sends.
    void wait_for_close(std::chrono::milliseconds limit);
    // A complete response with Content-Length.
    bool respond(int status, std::string_view body, std::string_view content_type = "application/json",
        std::vector<std::string> const& extra_headers = {});

private:
    int m_fd;
};

class LoopbackHttpServer {
public:
    using Handler = std::function<void(HttpRequest const&, HttpConnection&)>;

    explicit LoopbackHttpServer(Handler handler);
    ~LoopbackHttpServer();
    LoopbackHttpServer(LoopbackHttpServer const&) = delete;
    LoopbackHttpServer& operator=(LoopbackHttpServer const&) = delete;

    std::uint16_t port() const { return m_port; }
    std::string base_url() const; // "http://127.0.0.1:PORT"

    // Every request received so far, in order.
    std::vector<HttpRequest> requests();

private:
    void accept_loop();
    void serve(int fd);

    Handler m_handler;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping = false;
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<std::thread> m_workers;
    std::vector<HttpRequest> m_requests;
};

}
