#pragma once
// A client TLS stream over one TCP connection (OpenSSL 3): system trust store (SSL_CERT_FILE,
// when set, names the bundle instead), certificate and host name verified; an IP literal is
// verified as an IP address and sent without SNI. Every blocking wait (connect, read, write)
// ends after `inactivity` without progress. Failures are texts naming the failed step; which
// stage failed is kept apart so callers can give each its own prefix. Not thread-safe: one
// stream belongs to one task. Dropping it closes the connection without a TLS close notify.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/expected.hpp"

namespace platform::tls {

struct ConnectFailure {
    enum class Stage {
        Tcp,       // name resolution or the TCP connect
        Connector, // the TLS context could not be set up
        Handshake, // the handshake, certificate and host-name checks included
    };
    Stage stage;
    std::string description;
};

class TlsStream {
public:
    static std::expected<TlsStream, ConnectFailure> connect(std::string const& host, std::uint16_t port,
        std::chrono::milliseconds inactivity);

    TlsStream(TlsStream&&) noexcept;
    TlsStream& operator=(TlsStream&&) noexcept;
    ~TlsStream();

    // Up to `size` bytes into `buffer`; 0 when the peer closed the connection.
    Expected<std::size_t> read_some(char* buffer, std::size_t size);
    Expected<void> write_all(std::string_view bytes);

private:
    struct State;
    explicit TlsStream(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}
