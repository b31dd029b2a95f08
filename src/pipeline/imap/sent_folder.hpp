#pragma once
// Choosing and opening the account's sent folder. The usual names come first, each opened
// read-only with EXAMINE, so that fetching never changes the user's mailbox; when none opens,
// LIST "" "*" says which folder the server marks \Sent (RFC 6154), as Gmail, Outlook and
// Dovecot do for localized names ("[Gmail]/Gesendet", "&AMk-l&AOk-ments envoy&AOk-s"). That
// folder is opened under the name the server wrote. INBOX is read only when the server names
// no sent folder at all: none of the usual names exists and no folder is marked \Sent. A sent
// folder that exists but cannot be opened is a failure, never a reason to read the inbox.

#include <string_view>

#include "errors.hpp"
#include "pipeline/imap/client.hpp"

namespace pipeline::imap {

// Leaves the chosen folder selected (read-only) on the session; on failure an `Imap` error
// "Could not select any folder: " followed by the failure of the folder that was the sent
// folder (or of LIST, or of INBOX).
app::Result<void> examine_sent_folder(ImapClient::Session& session);

}
