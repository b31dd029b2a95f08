/*
 * Implements sending and receiving for one IMAP session. send_line and next_response record the
 * first transport or parse failure in `broken`, and from then on refuse all further work with that
 * same text. send_command prefixes each command with a fresh tag. run and run_on_mailbox both send
 * their command and then hand the tag to complete, which reads responses until that tag's answer
 * arrives.
 */
#include "pipeline/imap/session.hpp"

#include <fmt/format.h>

namespace pipeline {

namespace {

// RFC 3501 §9: a quoted string holds 7-bit characters other than NUL, CR and LF.
bool quotable(std::string_view text)
{
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte == 0 || byte == '\r' || byte == '\n' || byte > 0x7f)
            return false;
    }
    return true;
}

}

ImapClient::Session::Session(platform::tls::TlsStream s, ImapOptions const& o)
    : stream(std::move(s))
    , reader([this](char* buffer, std::size_t size) { return stream.read_some(buffer, size); })
    , options(o)
{
}

platform::Expected<void> ImapClient::Session::send_line(std::string_view line)
{
    // A broken session returns the stored failure without writing anything.
    if (broken)
        return std::unexpected(*broken);
    std::string bytes;
    bytes.reserve(line.size() + 2);
    bytes.append(line).append("\r\n");
    auto written = stream.write_all(bytes);
    // Recording the failure makes every later send and read fail at once.
    if (!written)
        broken = written.error();
    return written;
}

platform::Expected<std::string> ImapClient::Session::send_command(std::string_view command)
{
    // Tags come from a counter: the first command is tagged "v1", the next "v2".
    std::string tag = fmt::format("v{}", next_tag++);
    auto sent = send_line(fmt::format("{} {}", tag, command));
    if (!sent)
        return std::unexpected(sent.error());
    return tag;
}

platform::Expected<ImapClient::Session::Response> ImapClient::Session::next_response()
{
    if (broken)
        return std::unexpected(*broken);
    auto frame = reader.next();
    if (!frame) {
        broken = frame.error();
        return std::unexpected(frame.error());
    }
    Response response { std::move(*frame), std::nullopt };
    // Untagged and continuation frames come back with `tagged` left empty.
    if (imap::response_kind(response.frame) != imap::ResponseKind::Tagged)
        return response;
    auto tagged = imap::parse_tagged(response.frame);
    if (!tagged) {
        // A tagged line that cannot be parsed breaks the session.
        broken = tagged.error();
        return std::unexpected(tagged.error());
    }
    response.tagged = std::move(*tagged);
    return response;
}

platform::Expected<void> ImapClient::Session::run(std::string_view command)
{
    auto tag = send_command(command);
    if (!tag)
        return std::unexpected(tag.error());
    return complete(*tag, [](imap::Frame&&) -> platform::Expected<void> { return {}; });
}

platform::Expected<void> ImapClient::Session::run_on_mailbox(std::string_view verb, std::string_view mailbox)
{
    if (quotable(mailbox))
        return run(fmt::format("{} {}", verb, imap_quoted(mailbox)));
    // A name that cannot be quoted is sent as a literal: a 5-byte name gives "VERB {5}", and the
    // name follows as its own line.
    auto tag = send_command(fmt::format("{} {{{}}}", verb, mailbox.size()));
    if (!tag)
        return std::unexpected(tag.error());
    bool sent = false;
    return complete(*tag, [&](imap::Frame&& frame) -> platform::Expected<void> {
        // Only the first continuation triggers sending the name; all other untagged responses are
        // passed over.
        if (sent || imap::response_kind(frame) != imap::ResponseKind::Continuation)
            return {};
        sent = true;
        return send_line(mailbox);
    });
}

}
