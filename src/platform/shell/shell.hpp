#pragma once
// The desktop shell: collects what start-up registers (facilities, the managed state, the
// command handler), then opens the window of an application context and runs the GTK event
// loop on the calling thread, which must be the process's first thread.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expected.hpp"
#include "platform/shell/app_context.hpp"
#include "platform/shell/bridge.hpp"
#include "platform/shell/event_channel.hpp"
#include "platform/shell/facilities.hpp"

namespace platform::shell {

class Builder {
public:
    Builder();
    ~Builder();
    Builder(Builder const&) = delete;
    Builder& operator=(Builder const&) = delete;

    void register_facility(Facility facility);
    // Keeps `state` alive for the life of the process. Called once.
    void manage(std::shared_ptr<void> state);
    void set_command_handler(CommandHandler handler);
    // Addresses whose hosts the page may fetch from without CORS headers (the cloud service's).
    void allow_cross_origin(std::vector<std::string> addresses);
    EventChannel& events();

    // Opens the window and runs the loop until the window closes. The error is the shell's
    // text for a display that cannot be opened or a window that cannot be built.
    Expected<void> run(ApplicationContext context);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}
