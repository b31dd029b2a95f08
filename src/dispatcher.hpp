#pragma once
// The one entry from the UI to the backend. A call names one of the 25 commands (compared
// byte for byte) and carries a JSON object of arguments with camelCase keys. get_app_config
// is answered at once on the calling thread; every other command becomes a task of its own
// on the CommandRuntime, which reads the arguments in table order (the first missing or
// malformed one rejects the call, naming the command and the key), runs the command, and
// replies exactly once. Calls are not serialised (beyond the runtime's bound on workers); only
// AppState's slot locks order their effects. A call whose task cannot be started is answered
// with its command's error kind: "Scrub error: scrub_emails could not be started: {}".

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "context.hpp"
#include "errors.hpp"
#include "platform/json.hpp"
#include "platform/json_writer.hpp"

namespace app {

struct Reply {
    enum class Kind {
        Ok,       // text: the value as compact JSON
        Error,    // text: the AppError's display text
        Rejected, // text: the shell's own complaint (unknown command, bad argument)
    };
    Kind kind;
    std::string text;
    // An Ok value written only as the reply goes out, in pieces (`text` is then empty): a
    // list of a whole mailbox, not held a second time as one text.
    std::shared_ptr<platform::json::DeferredText const> deferred {};

    bool operator==(Reply const&) const = default;
};

// The reply's text in one piece: `text`, or the deferred value written out.
std::string whole_text(Reply&& reply);

// Delivers one call's reply. An exception it throws is caught and dropped with it: the call
// counts as answered.
using Responder = std::move_only_function<void(Reply)>;

// The shell's rejection of a name that is not a command.
std::string unknown_command_text(std::string_view name);

class Dispatcher {
public:
    Dispatcher(Context context, CommandRuntime& runtime);

    // Returns false, and leaves `respond` untouched, when `name` is not a command; the shell
    // then rejects the call with unknown_command_text(). Otherwise `respond` is called exactly
    // once, from this thread for get_app_config and from the command's task for the others.
    bool handle(std::string_view name, platform::json::Value arguments, Responder&& respond);

    static std::span<std::string_view const> command_names();

private:
    Context m_context;
    CommandRuntime& m_runtime;
};

}
