#pragma once
// A private Dovecot IMAP server for tests: implicit TLS on 127.0.0.1 at a free port, with a
// self-signed certificate that this process trusts through SSL_CERT_FILE while the object
// lives. Password users come from a passwd file; XOAUTH2 goes through Dovecot's oauth2 passdb,
// which asks a loopback token check (owned here) whether a token is active and for whom.
// Mail is written straight into the users' Maildir folders (names in UTF-8 on disk), so large
// folders are quick to make. The master process is ended by pid. Throws std::runtime_error
// when it cannot start.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"
#include "support/test_certificate.hpp"

namespace testing_support {

class LoopbackHttpServer;

class PrivateDovecot {
public:
    struct User {
        std::string name;     // "ann@example.test"
        std::string password;
    };

    // A mailbox block of the namespace: every user's folder of that name gets the attribute.
    struct Mailbox {
        std::string name;        // "[Gmail]/Gesendet", "Éléments envoyés" (UTF-8)
        std::string special_use; // "\\Sent" (RFC 6154)
    };

    explicit PrivateDovecot(std::vector<User> const& users, std::vector<Mailbox> const& mailboxes = {});
    ~PrivateDovecot();
    PrivateDovecot(PrivateDovecot const&) = delete;
    PrivateDovecot& operator=(PrivateDovecot const&) = delete;

    std::uint16_t port() const { return m_port; }
    TestCertificate const& certificate() const { return m_certificate; }

    // An access token the token check calls active for `user`.
    void grant_token(std::string const& token, std::string const& user);

    // Creates `folder` ("Sent", "[Gmail]/Sent Mail", "INBOX") for the user and adds the
    // messages in this order. Call before the folder is first opened over IMAP.
    void add_messages(std::string const& user, std::string const& folder, std::vector<std::string> const& texts);

    // Takes every permission off the folder's directory: the server lists it but cannot open it.
    void make_unreadable(std::string const& user, std::string const& folder);

    // The folder's messages without the \Seen flag, read from the Maildir names.
    std::size_t unseen(std::string const& user, std::string const& folder) const;

private:
    std::filesystem::path folder_path(std::string const& user, std::string const& folder) const;
    void stop();

    TempFolder m_root;
    TestCertificate m_certificate;
    std::unique_ptr<LoopbackHttpServer> m_token_check;
    struct Tokens {
        std::mutex mutex; // the token check answers on its own threads
        std::map<std::string, std::string> users;
    };
    std::shared_ptr<Tokens> m_tokens;
    std::optional<ScopedEnvironment> m_trust;
    std::uint16_t m_port = 0;
    int m_pid = -1;
    std::size_t m_written = 0;
};

}
