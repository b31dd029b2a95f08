#include "pipeline/imap/client.hpp"

#include <algorithm>
#include <deque>

#include <fmt/format.h>

#include "pipeline/imap/response.hpp"
#include "pipeline/imap/sent_folder.hpp"
#include "pipeline/imap/session.hpp"
#include "pipeline/mime/message.hpp"
#include "platform/expected.hpp"
#include "platform/base64.hpp"
#include "platform/tls.hpp"

namespace pipeline {

using app::ErrorKind;
using imap::Frame;
using imap::ResponseKind;

namespace {

auto failure(std::string_view prefix, std::string const& description)
{
    return app::make_error(ErrorKind::Imap, "{}{}", prefix, description);
}

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// A quoted string may hold no NUL (RFC 3501 §4.3); the server would cut or refuse it.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}

ImapClient::ImapClient(std::unique_ptr<Session> session)
    : m_session(std::move(session))
{
}

ImapClient::ImapClient(ImapClient&&) noexcept = default;
ImapClient& ImapClient::operator=(ImapClient&&) noexcept = default;
ImapClient::~ImapClient() = default;

namespace {

app::Result<std::unique_ptr<ImapClient::Session>> open_session(std::string const& host, std::uint16_t port, ImapOptions const& options)
{
    using Stage = platform::tls::ConnectFailure::Stage;
    auto stream = platform::tls::TlsStream::connect(host, port, options.inactivity);
    if (!stream) {
        auto const& error = stream.error();
        switch (error.stage) {
        case Stage::Tcp: return failure("TCP connection failed: ", error.description);
        case Stage::Connector: return failure("TLS connector creation failed: ", error.description);
        case Stage::Handshake: return failure("TLS handshake failed: ", error.description);
        }
    }
    return std::make_unique<ImapClient::Session>(std::move(*stream), options);
}

// FETCH of each set with BODY.PEEK[] (RFC 3501 §6.4.5: the same bytes as RFC822, without
// setting \Seen), pipelined: up to `fetch_in_flight` commands wait on the server at once, so
// a long round trip is paid once instead of once per set, while the client still reads one
// response at a time. Each untagged FETCH goes to `take` in the order the server sends it.
template<class Take>
app::Result<void> fetch_batches(ImapClient::Session& session, std::vector<std::string> const& sets, Take&& take)
{
    std::deque<std::string> waiting; // tags sent and not yet answered
    std::size_t next = 0;
    std::size_t const depth = std::max<std::size_t>(session.options.fetch_in_flight, 1);
    while (next < sets.size() || !waiting.empty()) {
        while (next < sets.size() && waiting.size() < depth) {
            auto tag = session.send_command(fmt::format("FETCH {} BODY.PEEK[]", sets[next++]));
            if (!tag)
                return failure("FETCH failed: ", tag.error());
            waiting.push_back(std::move(*tag));
        }
        auto response = session.next_response();
        if (!response)
            return failure("Failed to collect messages: ", response.error());
        if (!response->tagged) {
            auto message = imap::parse_fetch(std::move(response->frame));
            if (!message)
                return failure("Failed to collect messages: ", message.error());
            if (*message)
                take(std::move(**message));
            continue;
        }
        // Commands that change nothing may be answered in any order (RFC 3501 §5.5).
        auto const& tagged = *response->tagged;
        auto answered = std::find(waiting.begin(), waiting.end(), tagged.tag);
        if (answered == waiting.end()) {
            session.broken = fmt::format("answer for unknown tag {}", tagged.tag.substr(0, 40));
            return failure("Failed to collect messages: ", *session.broken);
        }
        if (tagged.status != imap::Status::Ok)
            return failure("FETCH failed: ", imap::describe(tagged));
        waiting.erase(answered);
    }
    return {};
}

}

app::Result<ImapClient> ImapClient::connect(std::string const& host, std::uint16_t port, std::string_view username,
    std::string_view password, ImapOptions const& options)
{
    auto session = TRY(open_session(host, port, options));
    if (has_line_break(username) || has_line_break(password))
        return failure("Login failed: ", "the user name or password contains a line break");
    if (has_nul(username) || has_nul(password))
        return failure("Login failed: ", "the user name or password contains a NUL character");
    auto done = session->run(fmt::format("LOGIN {} {}", imap_quoted(username), imap_quoted(password)));
    if (!done)
        return failure("Login failed: ", done.error());
    return ImapClient(std::move(session));
}

app::Result<ImapClient> ImapClient::connect_oauth2(std::string const& host, std::uint16_t port, std::string_view user,
    std::string_view access_token, ImapOptions const& options)
{
    auto session = TRY(open_session(host, port, options));
    std::string response = platform::base64::encode(xoauth2_initial_response(user, access_token));
    auto tag = session->send_command(fmt::format("AUTHENTICATE XOAUTH2 {}", response));
    if (!tag)
        return failure("XOAUTH2 auth failed: ", tag.error());
    Session& s = *session;
    auto done = s.complete(*tag, [&s](Frame&& frame) -> platform::Expected<void> {
        if (imap::response_kind(frame) != ResponseKind::Continuation)
            return {};
        // The challenge (an error description in JSON) is checked, not used: the answer is empty.
        std::string challenge = imap::continuation_text(frame);
        if (!challenge.empty() && !imap::is_base64(challenge))
            return std::unexpected("the server's challenge is not base64");
        return s.send_line("");
    });
    if (!done)
        return failure("XOAUTH2 auth failed: ", done.error());
    return ImapClient(std::move(session));
}

app::Result<std::vector<RawEmail>> ImapClient::fetch_sent(std::optional<std::uint32_t> limit) &&
{
    auto session = std::move(m_session);
    if (!session)
        return failure("Could not select any folder: ", "the session has ended");

    TRY(imap::examine_sent_folder(*session));

    std::vector<std::uint32_t> found;
    auto search_tag = session->send_command("SEARCH ALL");
    if (!search_tag)
        return failure("SEARCH failed: ", search_tag.error());
    auto searched = session->complete(*search_tag, [&found](Frame&& frame) -> platform::Expected<void> {
        auto numbers = imap::parse_search(frame);
        if (!numbers)
            return std::unexpected(numbers.error());
        if (*numbers)
            found.insert(found.end(), (*numbers)->begin(), (*numbers)->end());
        return {};
    });
    if (!searched)
        return failure("SEARCH failed: ", searched.error());

    std::vector<std::uint32_t> wanted = newest_messages(std::move(found), limit);
    std::vector<RawEmail> result;
    if (!wanted.empty()) {
        // Only answers for numbers that were asked for, each once: a server cannot hand back
        // more messages than the limit keeps. `wanted` is sorted, so a number's slot is its rank.
        std::vector<bool> taken(wanted.size(), false);
        auto take = [&](std::uint32_t sequence) {
            auto found = std::lower_bound(wanted.begin(), wanted.end(), sequence);
            if (found == wanted.end() || *found != sequence)
                return false;
            auto slot = static_cast<std::size_t>(found - wanted.begin());
            if (taken[slot])
                return false;
            taken[slot] = true;
            return true;
        };
        // Each message is mapped as its answer arrives and its text dropped right after, so a
        // folder of large attachments never needs more memory than its records and the one
        // message being read. A failure later in the answer still discards every record.
        MimeParser parser;
        auto fetched = fetch_batches(*session, sequence_sets(wanted, session->options.fetch_batch), [&](imap::FetchedMessage&& message) {
            if (message.text && take(message.sequence)) {
                if (auto email = parser.map(*message.text, AddressForm::Display))
                    result.push_back(std::move(*email));
            }
        });
        if (!fetched)
            return std::unexpected(fetched.error());
    }
    (void)session->run("LOGOUT");
    return result;
}

std::string imap_quoted(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char c : text) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string xoauth2_initial_response(std::string_view user, std::string_view access_token)
{
    std::string out = "user=";
    out.append(user);
    out.push_back('\x01');
    out.append("auth=Bearer ");
    out.append(access_token);
    out.append("\x01\x01");
    return out;
}

std::vector<std::uint32_t> newest_messages(std::vector<std::uint32_t> numbers, std::optional<std::uint32_t> limit)
{
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    if (limit && *limit < numbers.size())
        numbers.erase(numbers.begin(), numbers.end() - *limit);
    return numbers;
}

std::vector<std::string> sequence_sets(std::vector<std::uint32_t> const& numbers, std::size_t batch)
{
    std::vector<std::string> sets;
    batch = std::max<std::size_t>(batch, 1);
    for (std::size_t start = 0; start < numbers.size(); start += batch) {
        std::string set;
        for (std::size_t i = start; i < std::min(numbers.size(), start + batch); ++i) {
            if (!set.empty())
                set.push_back(',');
            set += std::to_string(numbers[i]);
        }
        sets.push_back(std::move(set));
    }
    return sets;
}

}
