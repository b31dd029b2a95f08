/*
 * Opens a sent folder read-only in up to three stages: each name in kSentFolderCandidates with
 * EXAMINE, then the folder that a LIST "" "*" answer marks \Sent, then INBOX. Each candidate's
 * failure is kept, so that a later stage can report it instead of falling through to the inbox.
 */
#include "pipeline/imap/sent_folder.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/imap/mailbox_name.hpp"
#include "pipeline/imap/session.hpp"
#include "platform/log.hpp"

namespace pipeline::imap {

namespace {

constexpr std::string_view kLogTarget = "vestriel_lib::pipeline::imap_client";

auto failure(std::string const& description)
{
    // Every failure of this file carries the same prefix, followed by the description.
    return app::make_error(app::ErrorKind::Imap, "Could not select any folder: {}", description);
}

void log_selected(std::string_view name)
{
    auto decoded = decode_mailbox_name(name);
    // Shows the decoded name when it decodes, and otherwise the name as the server wrote it.
    platform::log::info(kLogTarget, "Selected IMAP folder: {}", decoded ? std::string_view(*decoded) : name);
}

// A folder that can hold messages: LIST names it, and neither as a mere place in the hierarchy
// (\Noselect, RFC 3501) nor as one that is gone (\NonExistent, RFC 5258).
bool holds_messages(std::vector<ListedMailbox> const& listed, std::string_view name)
{
    return std::any_of(listed.begin(), listed.end(), [name](ListedMailbox const& mailbox) {
        return mailbox.name == name && !has_attribute(mailbox, "\\Noselect") && !has_attribute(mailbox, "\\NonExistent");
    });
}

}

app::Result<void> examine_sent_folder(ImapClient::Session& session)
{
    // The views point into kSentFolderCandidates, so they outlive the loop.
    std::vector<std::pair<std::string_view, std::string>> failed; // each candidate with its failure
    for (std::string_view folder : kSentFolderCandidates) {
        auto opened = session.run_on_mailbox("EXAMINE", folder);
        if (opened) {
            log_selected(folder);
            return {};
        }
        failed.emplace_back(folder, std::move(opened.error()));
    }

    std::vector<ListedMailbox> listed;
    auto tag = session.send_command(R"(LIST "" "*")");
    if (!tag)
        return failure(tag.error());
    // The callback turns each frame into a mailbox when it is an untagged LIST. Other frames give
    // none and are passed over; a malformed LIST returns an error.
    auto answered = session.complete(*tag, [&listed](Frame&& frame) -> platform::Expected<void> {
        auto mailbox = parse_list(std::move(frame));
        if (!mailbox)
            return std::unexpected(mailbox.error());
        if (*mailbox)
            listed.push_back(std::move(**mailbox));
        return {};
    });
    if (!answered)
        return failure(answered.error());

    // The first folder marked \Sent is taken, and its name is used exactly as the server wrote it.
    auto sent = std::find_if(listed.begin(), listed.end(), [](ListedMailbox const& mailbox) { return has_attribute(mailbox, "\\Sent"); });
    if (sent != listed.end()) {
        // The folder the server marks may be one of the names already tried: its failure stands.
        for (auto const& [candidate, error] : failed)
            if (candidate == sent->name)
                return failure(error);
        auto opened = session.run_on_mailbox("EXAMINE", sent->name);
        if (!opened)
            return failure(opened.error());
        log_selected(sent->name);
        return {};
    }
    // A candidate that LIST shows as selectable but that EXAMINE refused is reported, instead of
    // falling back to INBOX.
    for (auto const& [candidate, error] : failed)
        if (holds_messages(listed, candidate))
            return failure(error);

    // Reached only when no candidate opened, no folder is marked \Sent, and no candidate is a
    // listed selectable folder.
    auto inbox = session.run_on_mailbox("EXAMINE", "INBOX");
    if (!inbox)
        return failure(inbox.error());
    return {};
}

}
