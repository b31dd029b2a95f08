#pragma once
// The shell's own facilities as the page reaches them ("dialog:save", "fs:write_file"), after
// the access check has passed: the dialogs, the file system with its resources, paths, events,
// the application's identity and the window's and webview's queries. The application makes
// no menu, no tray icon and no image, so the allowed calls of `menu`, `tray` and `image` are
// answered with "{name} is not supported by this shell", which the page can tell from a
// refusal. call() runs on the GTK main thread; its answer may come later, from any thread.

#include <memory>
#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "platform/shell/bridge.hpp"
#include "platform/shell/core_facilities.hpp"
#include "platform/shell/fs_facility.hpp"
#include "platform/shell/fs_scope.hpp"

namespace platform::shell {

class EventChannel;

enum class Facility {
    Dialog,
    FileSystem,
};

class Facilities {
public:
    Facilities(FsScope& scope, EventChannel& events, AppIdentity identity);

    void enable(Facility facility);

    // The window the dialogs belong to (a GtkWindow*) and its webview (a WebKitWebView*);
    // null until the window exists.
    void set_window(void* gtk_window, void* web_view)
    {
        m_window = gtk_window;
        m_view = web_view;
    }

    void call(std::string_view name, json::Value const& arguments, InvokeResponder respond);

    // "{name} is not supported by this shell"
    static std::string not_supported_text(std::string_view name);

private:
    FsScope& m_scope;
    // Shared with the file calls' threads, which may outlive a call.
    std::shared_ptr<Resources> m_resources = std::make_shared<Resources>();
    EventFacility m_events;
    AppIdentity m_identity;
    bool m_dialogs = false;
    bool m_files = false;
    void* m_window = nullptr;
    void* m_view = nullptr;
};

}
