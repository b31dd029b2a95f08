/*
 * Injects a script that reports the page's start-up stages back through a script message handler
 * with reply, and hooks the window's map, realize, frame-clock paint and load signals, writing
 * each stage as one line on standard error with a CLOCK_MONOTONIC time. The page's own stamps
 * arrive in milliseconds on its wall clock and are moved onto the monotonic clock when received.
 * g_watch links the two sides: the page's "first-page-drawn" message sets a flag, and the next
 * paint of the window marks the first page as on screen. Every entry point returns at once unless
 * startup_timing_enabled().
 */
#include "platform/shell/startup_timing.hpp"

#ifdef VESTRIEL_TEST_HOOKS

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/shell/glib_handles.hpp"

namespace platform::shell {

namespace {

// Must match the handler name the injected script looks up under window.webkit.messageHandlers, or
// the script returns without posting anything.
constexpr char kTimingHandler[] = "vestrielTiming";

// Reports when the page's script starts, when its loading screen and its first page are
// committed (a mutation observer sees them appear) and drawn (the frame after that). Stamped
// on the page's clock (milliseconds since 1970) when they happen, not when they arrive.
constexpr std::string_view kTimingScript = R"js((() => {
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vestrielTiming;
  if (!channel) return;
  const post = (stage) => channel.postMessage(stage + ' ' + (performance.timeOrigin + performance.now()));
  const drawn = (stage) => requestAnimationFrame(() => setTimeout(() => post(stage), 0));
  post('page-script-start');
  document.addEventListener('DOMContentLoaded', () => post('dom-content-loaded'));
  let loading = false;
  const observer = new MutationObserver(() => {
    const root = document.getElementById('root');
    if (!root) return;
    if (!loading && root.querySelector('[role=status]')) {
      loading = true;
      post('loading-screen-committed');
      drawn('loading-screen-drawn');
    }
    if (root.querySelector('aside')) {
      observer.disconnect();
      post('first-page-committed');
      drawn('first-page-drawn');
    }
  });
  observer.observe(document, { childList: true, subtree: true });
})();
)js";

// Keeps each one-off stage from being written twice; the paint flags are set only by signal
// handlers.
struct StartupWatch {
    bool painted = false;
    bool page_drawn = false; // the page has reported its first page drawn
    bool page_on_screen = false; // the window has painted since
    // Atomic exchange, so that even if the first call and reply are marked from several threads,
    // only the first caller writes its line.
    std::atomic<bool> commanded = false;
    std::atomic<bool> answered = false;
};

StartupWatch g_watch;

double seconds(clockid_t clock) noexcept
{
    // The time as seconds in a double: a tv_sec of 12 and a tv_nsec of 500000000 give 12.5.
    timespec now {};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void write_mark(std::string_view stage, double monotonic) noexcept
{
    // %.*s bounds the output by the view's size, since a string_view need not end in a null.
    std::fprintf(stderr, "vestriel-timing %.*s %.6f\n", static_cast<int>(stage.size()), stage.data(), monotonic);
    std::fflush(stderr);
}

gboolean on_timing_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) noexcept
{
    // Answers the page with null before anything else, so that its postMessage promise settles
    // even when the message is malformed.
    auto answer = adopt(jsc_value_new_null(jsc_value_get_context(value)));
    webkit_script_message_reply_return_value(reply, answer.get());
    try {
        if (!jsc_value_is_string(value))
            return TRUE;
        GCharPtr text(jsc_value_to_string(value));
        std::string_view const message(text ? text.get() : "");
        auto const space = message.find(' ');
        if (space == std::string_view::npos)
            return TRUE;
        std::string_view const stage = message.substr(0, space);
        // The script sends "stage milliseconds", so the number after the first space is divided by
        // 1000 to give wall-clock seconds.
        double const wall = std::strtod(std::string(message.substr(space + 1)).c_str(), nullptr) / 1000.0;
        if (stage == "first-page-drawn")
            g_watch.page_drawn = true;
        // Subtracting the current gap between the two clocks moves the page's stamp onto the
        // monotonic clock: with the realtime clock at 1000.0 and the monotonic clock at 40.0, the
        // gap is 960, and a stamp of 990500 ms becomes 990.5 − 960 = 30.5.
        write_mark(stage, wall - (seconds(CLOCK_REALTIME) - seconds(CLOCK_MONOTONIC)));
    } catch (...) {
        // Only a mark is lost.
    }
    return TRUE;
}

gboolean on_window_mapped(GtkWidget*, GdkEvent*, gpointer) noexcept
{
    mark_startup("window-mapped");
    // FALSE lets other map-event handlers run as well.
    return FALSE;
}

// Each frame GTK paints into the window, the webview's latest frame included.
void on_after_paint(GdkFrameClock*, gpointer) noexcept
{
    // std::exchange returns the old value, so only the first paint writes its mark.
    if (!std::exchange(g_watch.painted, true))
        mark_startup("window-painted");
    // The first paint after the page reported "first-page-drawn" counts as that page reaching the
    // screen.
    if (g_watch.page_drawn && !std::exchange(g_watch.page_on_screen, true))
        mark_startup("first-page-on-screen");
}

void on_window_realized(GtkWidget* widget, gpointer) noexcept
{
    // A widget has a frame clock only once it is realized, which is why this handler is connected
    // to "realize".
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(widget)) // transfer none
        g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), nullptr);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) noexcept
{
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        mark_startup("load-started");
        break;
    case WEBKIT_LOAD_COMMITTED:
        mark_startup("load-committed");
        break;
    case WEBKIT_LOAD_FINISHED:
        mark_startup("load-finished");
        break;
    default:
        break;
    }
}

}

bool startup_timing_enabled() noexcept
{
    // Read once and cached, so later changes to the environment have no effect.
    static bool const enabled = std::getenv("VESTRIEL_STARTUP_TIMING") != nullptr;
    return enabled;
}

void mark_startup(std::string_view stage) noexcept
{
    if (startup_timing_enabled())
        write_mark(stage, seconds(CLOCK_MONOTONIC));
}

void mark_first_command() noexcept
{
    if (startup_timing_enabled() && !g_watch.commanded.exchange(true))
        mark_startup("first-call-received");
}

void mark_first_answer() noexcept
{
    if (startup_timing_enabled() && !g_watch.answered.exchange(true))
        mark_startup("first-reply-sent");
}

void watch_startup_page(WebKitUserContentManager* content)
{
    if (!startup_timing_enabled())
        return;
    // Copied into a std::string to get a null-terminated text for the C API.
    std::string const script(kTimingScript);
    auto* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    // The detailed signal name carries the handler's name; it is connected before the handler is
    // registered so that no message can arrive unhandled.
    g_signal_connect(content, fmt::format("script-message-with-reply-received::{}", kTimingHandler).c_str(),
        G_CALLBACK(on_timing_message), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kTimingHandler, nullptr);
}

void watch_startup_window(GtkWidget* window, WebKitWebView* view)
{
    if (!startup_timing_enabled())
        return;
    g_signal_connect(window, "map-event", G_CALLBACK(on_window_mapped), nullptr);
    g_signal_connect(window, "realize", G_CALLBACK(on_window_realized), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

}

#endif
