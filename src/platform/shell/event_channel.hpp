#pragma once
// The channel of events from the backend to the page.

#include <string_view>

namespace platform::shell {

// Events for the page. emit() may be called from any thread, before the window exists too
// (such events are dropped); delivery happens on the main thread.
class EventChannel {
public:
    void emit(std::string_view name, std::string_view payload_json);

    // Main thread only: the webview (WebKitWebView*) events go to, or null.
    void attach(void* web_view) { m_view = web_view; }
    void* view() const { return m_view; }

private:
    void* m_view = nullptr; // read and written on the main thread only
};

}
