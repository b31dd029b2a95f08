#pragma once
// A scripted IMAP server over TLS on 127.0.0.1, for wire details a real server cannot be made
// to produce. Each accepted connection runs the test's script on the server's thread; the
// script reads the client's lines and writes whatever bytes it wants (split, malformed,
// closed mid-literal). Every line received is recorded. Connections are served one at a time.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/test_certificate.hpp"

namespace testing_support {

class ImapPeer {
public:
    virtual ~ImapPeer() = default;
    // The client's next line without CRLF; none when it closed the connection.
    virtual std::optional<std::string> read_line() = 0;
    // Writes the bytes as one TLS record (so a test controls how they arrive).
    virtual void send(std::string_view bytes) = 0;
    // The same, false once the client has gone (for scripts that send until it gives up).
    virtual bool write(std::string_view bytes) = 0;
};

// The tag of a client command line: "v3 SELECT ..." -> "v3".
std::string tag_of(std::string_view line);

class ImapScriptServer {
public:
    using Script = std::function<void(ImapPeer&)>;

    ImapScriptServer(TestCertificate const& certificate, Script script);
    ~ImapScriptServer();
    ImapScriptServer(ImapScriptServer const&) = delete;
    ImapScriptServer& operator=(ImapScriptServer const&) = delete;

    std::uint16_t port() const { return m_port; }
    // Every line the clients sent, in order.
    std::vector<std::string> lines();

private:
    void serve();

    TestCertificate m_certificate;
    Script m_script;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping = false;
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::thread m_thread;
};

// A plain TCP listener that answers like a server that expects STARTTLS: a greeting in clear.
class PlainGreetingServer {
public:
    PlainGreetingServer();
    ~PlainGreetingServer();
    std::uint16_t port() const { return m_port; }

private:
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping = false;
    std::thread m_thread;
};

}
