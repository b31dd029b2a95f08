#pragma once
// The main window: a GTK window holding the webview of the application's pages. Main thread
// only, after GTK is initialised. Everything it refers to must outlive the event loop.

#include <expected>
#include <string>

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
};

// Builds and shows the window; closing it ends the GTK main loop.
std::expected<void, std::string> open_main_window(WindowServices& services);

}
