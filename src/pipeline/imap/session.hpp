#pragma once
// One IMAP connection and its command tags (RFC 3501 §2.2): commands out as lines, responses
// in as frames. After a transport failure, or an answer that cannot belong to any command
// sent, the session is broken: every later command fails at once with that failure, since the
// stream's position is lost. Belongs to one task; not thread-safe.

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "pipeline/imap/client.hpp"
#include "pipeline/imap/response.hpp"
#include "platform/expected.hpp"
#include "platform/tls.hpp"

namespace pipeline {

struct ImapClient::Session {
    platform::tls::TlsStream stream;
    imap::FrameReader reader;
    std::uint32_t next_tag = 1;
    std::optional<std::string> broken;
    ImapOptions options;

    Session(platform::tls::TlsStream s, ImapOptions const& o);

    platform::Expected<void> send_line(std::string_view line);

    // Sends "TAG command" and returns the tag.
    platform::Expected<std::string> send_command(std::string_view command);

    // One response as it came; `tagged` is set for a tagged answer. A tagged line without OK,
    // NO or BAD breaks the session.
    struct Response {
        imap::Frame frame;
        std::optional<imap::Tagged> tagged;
    };
    platform::Expected<Response> next_response();

    // Reads until the tagged answer of `tag`, handing every other response to `other` (which
    // may fail the wait). A NO or BAD answer is a failure described by the server's text; an
    // answer for another tag breaks the session.
    template<class Other>
    platform::Expected<void> complete(std::string const& tag, Other&& other)
    {
        while (true) {
            auto response = next_response();
            if (!response)
                return std::unexpected(response.error());
            if (!response->tagged) {
                auto handled = other(std::move(response->frame));
                if (!handled)
                    return handled;
                continue;
            }
            if (response->tagged->tag != tag) {
                broken = fmt::format("answer for unknown tag {}", response->tagged->tag.substr(0, 40));
                return std::unexpected(*broken);
            }
            if (response->tagged->status != imap::Status::Ok)
                return std::unexpected(imap::describe(*response->tagged));
            return {};
        }
    }

    // Sends `command` and waits for its answer, passing over untagged responses.
    platform::Expected<void> run(std::string_view command);

    // `verb` with a mailbox name as it is to reach the server: a quoted string, or a literal
    // (RFC 3501 §4.3) after the server's go-ahead when the name holds bytes that a quoted
    // string cannot carry.
    platform::Expected<void> run_on_mailbox(std::string_view verb, std::string_view mailbox);
};

}
