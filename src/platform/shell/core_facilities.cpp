/*
 * Answers the shell's built-in `app`, `event`, `window` and `webview` commands, each with a JSON
 * text or an error string. Window commands pass through check_label and then window_query.
 * window_query tries the monitor, geometry and state queries in turn, each returning nullopt for a
 * command it does not own, then handles the rest or reports not_supported. GDK's logical pixels
 * are turned into physical ones by multiplying by the widget's integer scale factor. EventFacility
 * hands emitted events to the EventChannel and keeps a table of listener ids.
 */
#include "platform/shell/core_facilities.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/json_writer.hpp"
#include "platform/shell/facility_arguments.hpp"
#include "platform/shell/event_channel.hpp"

namespace platform::shell {

namespace {

constexpr std::string_view kWindowLabel = "main";

// For example, facility "window" and command "foo" give "window:foo is not supported by this
// shell".
std::string not_supported(std::string_view facility, std::string_view command)
{
    return fmt::format("{}:{} is not supported by this shell", facility, command);
}

// A missing or non-text `event` fails through TRY before the name check runs.
json::Read<std::string> event_name(json::Value const& arguments)
{
    auto name = TRY(text_argument(arguments, "event"));
    if (!valid_event_name(name))
        return std::unexpected(fmt::format(
            "invalid event name {}: only letters, digits and \"-\", \"/\", \":\", \"_\" are allowed", json::quote(name)));
    return name;
}

std::string payload_text(json::Value const& arguments)
{
    if (!arguments.is_object())
        return "null";
    auto found = arguments.find("payload");
    if (found == arguments.end())
        return "null";
    // Written anew, so the page's own text never reaches the script as it was sent.
    return found->dump(-1, ' ', true, json::Value::error_handler_t::replace);
}

// True when an emit_to target reaches the one window: "main", {kind: "Any"},
// {kind: "Window" | "Webview" | "WebviewWindow" | "AnyLabel", label: "main"}.
json::Read<bool> reaches_main(json::Value const& arguments)
{
    // Unlike `payload`, `target` is required; its absence is an error, not a target that reaches
    // nothing.
    if (!arguments.is_object() || !arguments.contains("target"))
        return std::unexpected(std::string("missing required key target"));
    json::Value const& target = arguments["target"];
    if (target.is_string())
        return target.get<std::string>() == kWindowLabel;
    if (!target.is_object())
        return std::unexpected("invalid `target`: " + json::invalid_type(target, "an event target"));
    auto kind = TRY(text_argument(target, "kind"));
    if (kind == "Any")
        return true;
    // An App target is accepted but emits nothing, so emit_to still answers null.
    if (kind == "App")
        return false; // no listener of the native side
    // These kinds need a text `label`; a missing one fails through TRY, and any label but "main"
    // reaches nothing.
    if (kind == "AnyLabel" || kind == "Window" || kind == "Webview" || kind == "WebviewWindow")
        return TRY(text_argument(target, "label")) == kWindowLabel;
    return std::unexpected(fmt::format("invalid `target`: unknown kind `{}`", kind));
}

// --- window queries ---

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

std::string position_text(int x, int y)
{
    return fmt::format(R"({{"x":{},"y":{}}})", x, y);
}

std::string size_text(int width, int height)
{
    return fmt::format(R"({{"width":{},"height":{}}})", width, height);
}

// Monitor geometry comes from GDK in logical pixels and is multiplied by the monitor's own scale.
// For example, 1920x1080 at scale 2 is reported as 3840x2160. A null monitor gives the JSON null.
std::string monitor_text(GdkMonitor* monitor)
{
    if (!monitor)
        return "null";
    int const scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle area {}, work {};
    gdk_monitor_get_geometry(monitor, &area);
    gdk_monitor_get_workarea(monitor, &work);
    char const* model = gdk_monitor_get_model(monitor); // transfer none
    json::Writer out;
    out.begin_object();
    out.key("name");
    if (model)
        out.string(model);
    else
        out.null();
    out.key("size");
    out.raw(size_text(area.width * scale, area.height * scale));
    out.key("position");
    out.raw(position_text(area.x * scale, area.y * scale));
    out.key("workArea");
    out.raw(fmt::format(R"({{"position":{},"size":{}}})", position_text(work.x * scale, work.y * scale),
        size_text(work.width * scale, work.height * scale)));
    out.key("scaleFactor");
    out.float64(scale);
    out.end_object();
    return out.take();
}

std::string flag(bool value)
{
    return value ? "true" : "false";
}

// Before the window is realized there is no GdkWindow, so the state is empty and every flag read
// from it is false.
GdkWindowState window_state(GtkWindow* window)
{
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window)); // transfer none
    return gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

// The monitors' and the cursor's queries; none for another command.
std::optional<json::Read<std::string>> monitor_query(std::string_view command, json::Value const& arguments, GtkWidget* widget)
{
    GdkDisplay* display = gtk_widget_get_display(widget); // transfer none
    int const scale = gtk_widget_get_scale_factor(widget);
    GdkWindow* gdk = gtk_widget_get_window(widget); // transfer none, null before it is shown
    if (command == "available_monitors") {
        std::string out = "[";
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            if (i)
                out += ',';
            out += monitor_text(gdk_display_get_monitor(display, i));
        }
        return json::Read<std::string>(out + "]");
    }
    if (command == "current_monitor")
        return monitor_text(gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr);
    if (command == "primary_monitor")
        return monitor_text(gdk_display_get_primary_monitor(display));
    if (command == "monitor_from_point") {
        auto const* x = option(arguments, "x");
        auto const* y = option(arguments, "y");
        if (!x || !y || !x->is_number() || !y->is_number())
            return std::unexpected(std::string("invalid arguments: `x` and `y` must be numbers"));
        // The point is in physical pixels; monitors are found in logical ones.
        double const px = x->get<double>() / scale, py = y->get<double>() / scale;
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            GdkMonitor* monitor = gdk_display_get_monitor(display, i);
            GdkRectangle area {};
            gdk_monitor_get_geometry(monitor, &area);
            if (px >= area.x && px < area.x + area.width && py >= area.y && py < area.y + area.height)
                return monitor_text(monitor);
        }
        return json::Read<std::string>(std::string("null"));
    }
    if (command == "cursor_position") {
        GdkSeat* seat = gdk_display_get_default_seat(display); // transfer none
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        int x = 0, y = 0;
        if (pointer)
            gdk_device_get_position(pointer, nullptr, &x, &y);
        // The position stays 0,0 when the seat has no pointer, then is scaled like the window
        // queries.
        return position_text(x * scale, y * scale);
    }
    return std::nullopt;
}

// The window's position and size, in physical pixels; none for another command.
std::optional<std::string> geometry_query(std::string_view command, GtkWidget* widget)
{
    int const scale = gtk_widget_get_scale_factor(widget);
    GdkWindow* gdk = gtk_widget_get_window(widget); // transfer none, null before it is shown
    if (command == "inner_position" || command == "outer_position") {
        int x = 0, y = 0;
        if (gdk && command == "inner_position")
            gdk_window_get_origin(gdk, &x, &y);
        else if (gdk) {
            GdkRectangle frame {};
            gdk_window_get_frame_extents(gdk, &frame);
            x = frame.x;
            y = frame.y;
        }
        return position_text(x * scale, y * scale);
    }
    if (command == "inner_size") {
        GtkAllocation allocation {};
        gtk_widget_get_allocation(widget, &allocation);
        return size_text(allocation.width * scale, allocation.height * scale);
    }
    if (command == "outer_size") {
        GdkRectangle frame {};
        if (gdk)
            gdk_window_get_frame_extents(gdk, &frame);
        return size_text(frame.width * scale, frame.height * scale);
    }
    return std::nullopt;
}

// The window's flags; none for another command.
std::optional<std::string> state_query(std::string_view command, GtkWindow* window)
{
    GtkWidget* widget = GTK_WIDGET(window);
    if (command == "is_always_on_top")
        return flag((window_state(window) & GDK_WINDOW_STATE_ABOVE) != 0);
    if (command == "is_closable")
        return flag(gtk_window_get_deletable(window));
    if (command == "is_decorated")
        return flag(gtk_window_get_decorated(window));
    if (command == "is_enabled")
        return flag(gtk_widget_get_sensitive(widget));
    if (command == "is_focused")
        return flag(gtk_window_is_active(window));
    if (command == "is_fullscreen")
        return flag((window_state(window) & GDK_WINDOW_STATE_FULLSCREEN) != 0);
    // Both answers mirror the single resizable setting.
    if (command == "is_maximizable" || command == "is_resizable")
        return flag(gtk_window_get_resizable(window));
    if (command == "is_maximized")
        return flag(gtk_window_is_maximized(window));
    // Always answers true; nothing is read from the window.
    if (command == "is_minimizable")
        return flag(true);
    if (command == "is_minimized")
        return flag((window_state(window) & GDK_WINDOW_STATE_ICONIFIED) != 0);
    if (command == "is_visible")
        return flag(gtk_widget_get_visible(widget));
    return std::nullopt;
}

json::Read<std::string> window_query(std::string_view command, json::Value const& arguments, GtkWindow* window)
{
    GtkWidget* widget = GTK_WIDGET(window);
    if (auto answer = monitor_query(command, arguments, widget))
        return std::move(*answer);
    if (auto answer = geometry_query(command, widget))
        return std::move(*answer);
    if (auto answer = state_query(command, window))
        return std::move(*answer);
    if (command == "get_all_windows")
        return json::to_json_text(std::vector<std::string> { std::string(kWindowLabel) });
    // The command only acts on a resizable window, flipping between maximized and not; it answers
    // null either way.
    if (command == "internal_toggle_maximize") {
        if (gtk_window_get_resizable(window)) {
            if (gtk_window_is_maximized(window))
                gtk_window_unmaximize(window);
            else
                gtk_window_maximize(window);
        }
        return std::string("null");
    }
    int const scale = gtk_widget_get_scale_factor(widget);
    if (command == "scale_factor")
        return fmt::format("{}", static_cast<double>(scale));
    if (command == "theme") {
        gboolean dark = FALSE;
        // This reads the screen's prefer-dark setting in GtkSettings, so "dark" reflects that flag
        // alone.
        g_object_get(gtk_settings_get_for_screen(gtk_widget_get_screen(widget)), "gtk-application-prefer-dark-theme",
            &dark, nullptr);
        return json::quote(dark ? "dark" : "light");
    }
    if (command == "title")
        return json::quote(gtk_window_get_title(window) ? gtk_window_get_title(window) : "");
    return std::unexpected(not_supported("window", command));
}

// An absent `label` passes; any label other than "main" fails with "window not found: LABEL".
json::Read<void> check_label(json::Value const& arguments)
{
    auto label = TRY(optional_text(arguments, "label"));
    if (label && *label != kWindowLabel)
        return std::unexpected(fmt::format("window not found: {}", *label));
    return {};
}

}

// Only ASCII letters, digits and the four punctuation marks pass, and the empty name fails, so a
// valid name never needs escaping beyond its quotes.
bool valid_event_name(std::string_view name)
{
    if (name.empty())
        return false;
    for (char c : name) {
        bool const allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
            || c == '/' || c == ':' || c == '_';
        if (!allowed)
            return false;
    }
    return true;
}

// Each identity text is returned quoted as a JSON string.
json::Read<std::string> run_app_command(std::string_view command, AppIdentity const& identity)
{
    if (command == "name")
        return json::quote(identity.name);
    if (command == "version")
        return json::quote(identity.version);
    if (command == "identifier")
        return json::quote(identity.identifier);
    if (command == "shell_version")
        return json::quote(identity.shell_version);
    if (command == "bundle_type")
        return std::string("null"); // installed as a plain folder, not a package format
    return std::unexpected(not_supported("app", command));
}

json::Read<std::string> EventFacility::run(std::string_view command, json::Value const& arguments)
{
    if (command == "emit") {
        auto name = TRY(event_name(arguments));
        // The event goes to the channel whether or not any id was handed out by `listen`.
        m_channel.emit(name, payload_text(arguments));
        return std::string("null");
    }
    if (command == "emit_to") {
        auto name = TRY(event_name(arguments));
        if (TRY(reaches_main(arguments)))
            m_channel.emit(name, payload_text(arguments));
        return std::string("null");
    }
    if (command == "listen") {
        auto name = TRY(event_name(arguments));
        // Ids skip 0 and any id still in use. m_next wraps to 0 on uint32 overflow, and this loop
        // then steps past 0. For example, with m_next 1 and ids 1 and 2 held, the new id is 3 and
        // m_next becomes 4.
        while (m_next == 0 || m_listeners.contains(m_next))
            ++m_next;
        std::uint32_t const id = m_next++;
        m_listeners.emplace(id, std::move(name));
        return std::to_string(id);
    }
    if (command == "unlisten") {
        auto name = TRY(event_name(arguments));
        // eventId is bounded by 0xffffffff, so the cast below cannot truncate. An unknown id, or
        // one registered under another name, is left alone and still answers null.
        auto id = TRY(unsigned_argument(arguments, "eventId", 0xffffffff));
        if (auto found = m_listeners.find(static_cast<std::uint32_t>(id)); found != m_listeners.end() && found->second == name)
            m_listeners.erase(found);
        return std::string("null");
    }
    return std::unexpected(not_supported("event", command));
}

json::Read<std::string> run_window_command(std::string_view command, json::Value const& arguments, void* window)
{
    // The label is checked before the window's existence, so a wrong label reports "window not
    // found" even while no window is open.
    TRY(check_label(arguments));
    if (!window)
        return std::unexpected(std::string("the window is not open"));
    return window_query(command, arguments, GTK_WINDOW(window));
}

json::Read<std::string> run_webview_command(std::string_view command, json::Value const& arguments, void* window, void* view)
{
    // Both commands are answered before the label check, so they work before the window exists and
    // for any label.
    if (command == "get_all_webviews")
        return fmt::format(R"([{{"label":{0},"windowLabel":{0}}}])", json::quote(kWindowLabel));
    if (command == "internal_toggle_devtools")
        return std::string("null");
    TRY(check_label(arguments));
    if (!window || !view)
        return std::unexpected(std::string("the window is not open"));
    GtkWidget* widget = GTK_WIDGET(view);
    int const scale = gtk_widget_get_scale_factor(widget);
    GtkAllocation allocation {};
    gtk_widget_get_allocation(widget, &allocation);
    // The view's allocation origin, scaled like the window queries.
    if (command == "webview_position")
        return position_text(allocation.x * scale, allocation.y * scale);
    if (command == "webview_size")
        return size_text(allocation.width * scale, allocation.height * scale);
    return std::unexpected(not_supported("webview", command));
}

}
