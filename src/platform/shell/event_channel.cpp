/*
 * Hands events from any thread to the page through the GLib main loop. emit() packs the channel
 * and the script from event_script into a heap PendingEvent and queues it as an idle source;
 * deliver_event later runs that script in the attached webview, and release_event frees the
 * record.
 */
#include "platform/shell/event_channel.hpp"

#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/shell/bridge.hpp"

namespace platform::shell {

namespace {

struct PendingEvent {
    EventChannel* channel;
    std::string script;
};

gboolean deliver_event(gpointer data) noexcept
{
    auto* event = static_cast<PendingEvent*>(data);
    // The view is read here, on the main thread, not in emit(), so an event queued before attach()
    // finds no view and is dropped.
    if (void* view = event->channel->view())
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), event->script.c_str(),
            static_cast<gssize>(event->script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
    return G_SOURCE_REMOVE;
}

void release_event(gpointer data) noexcept
{
    delete static_cast<PendingEvent*>(data);
}

}

void EventChannel::emit(std::string_view name, std::string_view payload_json)
{
    auto* event = new PendingEvent { this, event_script(name, payload_json) };
    g_idle_add_full(G_PRIORITY_DEFAULT, deliver_event, event, release_event);
}

}
