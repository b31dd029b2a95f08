#pragma once
// The backend's IMAP client: one authenticated session over implicit TLS, then one read of
// the account's sent mail. Every failure is an `Imap` error whose text starts with the step
// that failed ("TCP connection failed: ", "TLS handshake failed: ", "Login failed: ",
// "XOAUTH2 auth failed: ", "Could not select any folder: ", "SEARCH failed: ", "FETCH failed: ",
// "Failed to collect messages: ") followed by the lower layer's description. A client belongs
// to one task; dropping it closes the connection without LOGOUT.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"
#include "pipeline/email.hpp"

namespace pipeline {

struct ImapOptions {
    // A server that sends nothing for this long (while the client waits) fails the step.
    std::chrono::milliseconds inactivity { std::chrono::seconds(120) };
    // Sequence numbers per FETCH command: a single command line for a large folder would
    // exceed what servers accept.
    std::size_t fetch_batch = 500;
    // FETCH commands sent ahead of their answers. The client reads one response at a time
    // whatever this is; it bounds what the server and the network hold for it.
    std::size_t fetch_in_flight = 8;
};

class ImapClient {
public:
    // LOGIN with the user name and password as quoted strings; CR, LF or NUL in either fails
    // before anything is sent.
    static app::Result<ImapClient> connect(std::string const& host, std::uint16_t port, std::string_view username,
        std::string_view password, ImapOptions const& options = {});

    // AUTHENTICATE XOAUTH2 with the initial response in the command line; a continuation
    // request (which must carry base64, if anything) is answered with an empty line.
    static app::Result<ImapClient> connect_oauth2(std::string const& host, std::uint16_t port, std::string_view user,
        std::string_view access_token, ImapOptions const& options = {});

    // Opens the sent folder read-only: the first of "[Gmail]/Sent Mail", "Sent", "Sent Items",
    // "INBOX.Sent" that the server opens, else the folder its LIST marks \Sent, else "INBOX"
    // when the server names no sent folder (see sent_folder.hpp). Keeps the newest `limit`
    // messages (all when none), fetches them with BODY.PEEK[] (no flag changes) and returns
    // those that parse as mail, in the server's answer order; LOGOUT on success. Answers for
    // numbers not asked for, and repeated answers for one number, are left out. Each message
    // is mapped as it arrives: memory holds the records and one message's text.
    app::Result<std::vector<RawEmail>> fetch_sent(std::optional<std::uint32_t> limit) &&;

    ImapClient(ImapClient&&) noexcept;
    ImapClient& operator=(ImapClient&&) noexcept;
    ~ImapClient();

    struct Session;

private:
    explicit ImapClient(std::unique_ptr<Session> session);
    std::unique_ptr<Session> m_session;
};

// The candidate sent folders, in the order they are tried.
inline constexpr std::string_view kSentFolderCandidates[] = { "[Gmail]/Sent Mail", "Sent", "Sent Items", "INBOX.Sent" };

// An IMAP quoted string: `a"b\c` -> `"a\"b\\c"`.
std::string imap_quoted(std::string_view text);

// The XOAUTH2 initial response before base64: "user=" U 0x01 "auth=Bearer " T 0x01 0x01.
std::string xoauth2_initial_response(std::string_view user, std::string_view access_token);

// The numbers to fetch: SEARCH's answer as a set, ascending, the newest `limit` of them.
std::vector<std::uint32_t> newest_messages(std::vector<std::uint32_t> numbers, std::optional<std::uint32_t> limit);

// FETCH sequence sets of at most `batch` numbers each: "1,2,3,7".
std::vector<std::string> sequence_sets(std::vector<std::uint32_t> const& numbers, std::size_t batch);

}
