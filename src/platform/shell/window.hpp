#pragma once
// The main window: a GTK window holding the webview of the application's pages. Main thread
// only, after GTK is initialised. Everything it refers to must outlive the event loop.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expected.hpp"
#include "platform/shell/app_context.hpp"
#include "platform/shell/bridge.hpp"
#include "platform/shell/facilities.hpp"
#include "platform/shell/fs_scope.hpp"

namespace platform::shell {

class EventChannel;

struct WindowServices {
    ApplicationContext const& context;
    WindowSettings const& settings;
    FsScope& scope;
    Facilities& facilities;
    CommandHandler& commands;
    EventChannel& events;
    std::vector<std::string> const& cors_allowlist; // patterns of cors_pattern()
};

// The webview's pattern for the host of an http or https address: "https://api.example.com/*"
// (any port, any path); none for other addresses.
std::optional<std::string> cors_pattern(std::string_view address);

// Builds and shows the window; closing it ends the GTK main loop.
Expected<void> open_main_window(WindowServices& services);

}
