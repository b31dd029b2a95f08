#pragma once
// The shell's core facilities that have something to answer in this application: `app`
// (who the application is), `event` (events through the bridge), and the queries of `window`
// and `webview` about the one window. Main thread only.
//
//   app: name, version, identifier → texts; bundle_type → null (no package format);
//        shell_version → the shell's version text
//   event: emit {event, payload}, emit_to {target, event, payload} → null; listen {event} → an
//        id; unlisten {event, eventId} → null. Event names hold only letters, digits and
//        "-", "/", ":", "_".
//   window: positions and sizes in physical pixels ({x, y}, {width, height}), monitors as
//        {name, size, position, workArea: {position, size}, scaleFactor}, flags as booleans,
//        theme "light" or "dark", title; internal_toggle_maximize → null. A call may name the
//        window by `label`; only "main" exists.
//   webview: get_all_webviews → [{label, windowLabel}], webview_position, webview_size;
//        internal_toggle_devtools → null (the shipped window has no inspector).

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/json.hpp"

namespace platform::shell {

class EventChannel;

struct AppIdentity {
    std::string name;
    std::string version;
    std::string identifier;
    std::string shell_version;
};

json::Read<std::string> run_app_command(std::string_view command, AppIdentity const& identity);

class EventFacility {
public:
    explicit EventFacility(EventChannel& channel)
        : m_channel(channel)
    {
    }
    json::Read<std::string> run(std::string_view command, json::Value const& arguments);

private:
    EventChannel& m_channel;
    std::uint32_t m_next = 1;
    std::map<std::uint32_t, std::string> m_listeners; // id → event name
};

// `window` is the GtkWindow*, `view` the WebKitWebView* inside it; either may be null
// before the window exists.
json::Read<std::string> run_window_command(std::string_view command, json::Value const& arguments, void* window);
json::Read<std::string> run_webview_command(std::string_view command, json::Value const& arguments, void* window, void* view);

// True for an event name the bridge carries.
bool valid_event_name(std::string_view name);

}
