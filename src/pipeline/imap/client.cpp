#include "pipeline/imap/client.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pipeline/imap/response.hpp"
#include "pipeline/mime/message.hpp"
#include "platform/expected.hpp"
#include "platform/log.hpp"
#include "platform/base64.hpp"
#include "platform/tls.hpp"

namespace pipeline {

using app::ErrorKind;
using imap::Frame;
using imap::ResponseKind;
using imap::Status;
using imap::Tagged;

namespace {

constexpr std::string_view kLogTarget = "vestriel_lib::pipeline::imap_client";

auto failure(std::string_view prefix, std::string const& description)
{
    return app::make_error(ErrorKind::Imap, "{}{}", prefix, description);
}

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// A quoted string may hold no NUL (RFC 3501 §4.3); the server would cut or refuse it.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}

// One connection and its command tags. After a transport failure the session is broken:
// every later command fails at once with that failure, since the stream's position is lost.
struct ImapClient::Session {
    platform::tls::TlsStream stream;
    imap::FrameReader reader;
    std::uint32_t next_tag = 1;
    std::optional<std::string> broken;
    ImapOptions options;

    Session(platform::tls::TlsStream s, ImapOptions const& o)
        : stream(std::move(s))
        , reader([this](char* buffer, std::size_t size) { return stream.read_some(buffer, size); })
        , options(o)
    {
    }

    platform::Expected<void> send_line(std::string_view line)
    {
        if (broken)
            return std::unexpected(*broken);
        std::string bytes;
        bytes.reserve(line.size() + 2);
        bytes.append(line).append("\r\n");
        auto written = stream.write_all(bytes);
        if (!written)
            broken = written.error();
        return written;
    }

    // Sends "TAG command" and returns the tag.
    platform::Expected<std::string> send_command(std::string_view command)
    {
        std::string tag = fmt::format("v{}", next_tag++);
        auto sent = send_line(fmt::format("{} {}", tag, command));
        if (!sent)
            return std::unexpected(sent.error());
        return tag;
    }

    platform::Expected<Frame> next_frame()
    {
        if (broken)
            return std::unexpected(*broken);
        auto frame = reader.next();
        if (!frame)
            broken = frame.error();
        return frame;
    }

    // Reads until the tagged answer of `tag`, handing every other response to `other`
    // (which may fail the wait). A NO or BAD answer is a failure described by the server's text.
    template<class Other>
    platform::Expected<void> complete(std::string const& tag, Other&& other)
    {
        while (true) {
            auto frame = next_frame();
            if (!frame)
                return std::unexpected(frame.error());
            if (imap::response_kind(*frame) != ResponseKind::Tagged) {
                auto handled = other(std::move(*frame));
                if (!handled)
                    return handled;
                continue;
            }
            auto tagged = imap::parse_tagged(*frame);
            if (!tagged) {
                broken = tagged.error();
                return std::unexpected(tagged.error());
            }
            if (tagged->tag != tag) {
                broken = fmt::format("answer for unknown tag {}", tagged->tag.substr(0, 40));
                return std::unexpected(*broken);
            }
            if (tagged->status != Status::Ok)
                return std::unexpected(imap::describe(*tagged));
            return {};
        }
    }

    platform::Expected<void> run(std::string_view command)
    {
        auto tag = send_command(command);
        if (!tag)
            return std::unexpected(tag.error());
        return complete(*tag, [](Frame&&) -> platform::Expected<void> { return {}; });
    }
};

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

    bool selected = false;
    for (std::string_view folder : kSentFolderCandidates) {
        if (session->run(fmt::format("SELECT {}", imap_quoted(folder)))) {
            platform::log::info(kLogTarget, "Selected IMAP folder: {}", folder);
            selected = true;
            break;
        }
    }
    if (!selected) {
        auto inbox = session->run(fmt::format("SELECT {}", imap_quoted("INBOX")));
        if (!inbox)
            return failure("Could not select any folder: ", inbox.error());
    }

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
        for (std::string const& set : sequence_sets(wanted, session->options.fetch_batch)) {
            auto fetch_tag = session->send_command(fmt::format("FETCH {} RFC822", set));
            if (!fetch_tag)
                return failure("FETCH failed: ", fetch_tag.error());
            std::optional<std::string> collect_error;
            auto fetched = session->complete(*fetch_tag, [&](Frame&& frame) -> platform::Expected<void> {
                auto message = imap::parse_fetch(std::move(frame));
                if (!message) {
                    collect_error = message.error();
                    return std::unexpected(message.error());
                }
                if (*message && (*message)->text && take((*message)->sequence)) {
                    if (auto email = parser.map(*(*message)->text, AddressForm::Display))
                        result.push_back(std::move(*email));
                }
                return {};
            });
            if (!fetched) {
                // A NO or BAD is the command's failure; anything else broke the answer itself.
                if (collect_error || session->broken)
                    return failure("Failed to collect messages: ", fetched.error());
                return failure("FETCH failed: ", fetched.error());
            }
        }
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
