/*
 * Routes a page call named "facility:command" to its handler and passes the answer to the
 * responder. Dialog and file calls are answered only after enable() has switched them on. File
 * calls each run on their own detached thread; the other calls answer at once, on the caller's
 * thread. Each handler's Read<std::string> becomes an InvokeResult through as_result, and a name
 * no branch matches gets the not-supported text.
 */
#include "platform/shell/facilities.hpp"

#include <thread>

#include <fmt/format.h>

#include "platform/shell/dialogs.hpp"
#include "platform/shell/path_facility.hpp"

namespace platform::shell {

namespace {

// A failed read becomes a refusal that carries its message; a success carries the answer's JSON
// text.
InvokeResult as_result(json::Read<std::string> answer)
{
    if (!answer)
        return { false, std::move(answer.error()) };
    return { true, std::move(*answer) };
}

}

Facilities::Facilities(FsScope& scope, EventChannel& events, AppIdentity identity)
    : m_scope(scope)
    , m_events(events)
    , m_identity(std::move(identity))
{
}

// Any facility other than Dialog switches on the file system; both flags start false.
void Facilities::enable(Facility facility)
{
    if (facility == Facility::Dialog)
        m_dialogs = true;
    else
        m_files = true;
}

std::string Facilities::not_supported_text(std::string_view name)
{
    return fmt::format("{} is not supported by this shell", name);
}

void Facilities::call(std::string_view name, json::Value const& arguments, InvokeResponder respond)
{
    // "dialog:save" splits into "dialog" and "save"; a name without a colon, such as "resources",
    // gives facility "resources" and an empty command.
    auto const colon = name.find(':');
    std::string_view const facility = name.substr(0, colon);
    std::string_view const command = colon == std::string_view::npos ? std::string_view() : name.substr(colon + 1);

    if (facility == "dialog" && m_dialogs) {
        show_dialog(command, arguments, m_scope, m_window, std::move(respond));
        return;
    }
    if (facility == "fs" && m_files) {
        // Files can be large and disks slow: off the main thread, one thread per call.
        std::thread([scope = &m_scope, resources = m_resources, command = std::string(command), arguments,
                        respond = std::move(respond)]() mutable noexcept {
            // The thread copies the command and the arguments and shares the Resources pointer,
            // because it may outlive this call; the scope is held only by its address. A
            // std::exception becomes a refusal with its message, so the responder is still called.
            InvokeResult result { false, "the file call failed" };
            try {
                result = as_result(run_fs_command(command, *scope, *resources, arguments));
            } catch (std::exception const& error) {
                result = { false, error.what() };
            }
            respond(std::move(result));
        }).detach();
        return;
    }
    // This is matched by the full name before the facility tests below, and it is answered whether
    // or not file calls are enabled.
    if (name == "resources:close") {
        respond(as_result(close_resource(*m_resources, arguments)));
        return;
    }
    if (facility == "path") {
        respond(as_result(run_path_command(command, arguments)));
        return;
    }
    if (facility == "app") {
        respond(as_result(run_app_command(command, m_identity)));
        return;
    }
    if (facility == "event") {
        respond(as_result(m_events.run(command, arguments)));
        return;
    }
    if (facility == "window") {
        respond(as_result(run_window_command(command, arguments, m_window)));
        return;
    }
    if (facility == "webview") {
        respond(as_result(run_webview_command(command, arguments, m_window, m_view)));
        return;
    }
    respond({ false, not_supported_text(name) });
}

}
