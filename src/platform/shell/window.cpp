/*
 * Builds the single GTK window and its WebKit view, serves the application's assets from a custom
 * URI scheme, and bridges the page's calls to the backend. A call arrives as text on a script
 * message handler with reply. Long texts are parsed on a one-thread pool, then the call is routed
 * on the main thread either to the command handler or, after a permission check, to the shell's
 * facilities. The responder may be filled from any thread, but the reply is always sent from the
 * main loop. Large envelopes are held in MainWindow::held and fetched by the page under a
 * held-reply path of the same scheme. A new load clears that store. The MainWindow is shared by
 * every handler and is never freed.
 */
#include "platform/shell/window.hpp"

#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/dirs.hpp"
#include "platform/shell/glib_handles.hpp"
#include "platform/shell/event_channel.hpp"
#include "platform/shell/startup_timing.hpp"

namespace platform::shell {

namespace {

using ScriptReplyPtr = CHandle<WebKitScriptMessageReply, webkit_script_message_reply_unref>;
using UserScriptPtr = CHandle<WebKitUserScript, webkit_user_script_unref>;
using GUriPtr = CHandle<GUri, g_uri_unref>;
#ifdef VESTRIEL_TEST_HOOKS
using ApplicationInfoPtr = CHandle<WebKitApplicationInfo, webkit_application_info_unref>;
#endif

// Name of the script message handler with reply that on_invoke answers; it is registered after its
// detailed signal is connected.
constexpr char kMessageHandler[] = "vestriel";

// Lives as long as the window, i.e. until the process ends.
struct MainWindow {
    WindowServices services;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // Set by on_drag_drop only for a real file drop, so that on_drag_data_received can tell that
    // data apart from the data WebKit requests while something is dragged over the page.
    bool dropping = false;
    GThreadPool* readers = nullptr; // reads long call texts; one thread, so in arrival order
    // Seeded with the monotonic time XORed with a random 32-bit value shifted into the upper half.
    HeldReplies held { g_get_monotonic_time() ^ (static_cast<std::uint64_t>(g_random_int()) << 32) }; // main thread only
};

// A call text this long (a whole mailbox handed to set_raw_emails is tens of megabytes) is
// read on a worker thread: reading it on the main thread would freeze the window meanwhile.
constexpr std::size_t kReadOffMainThread = 256 * 1024;

// --- replies: built on the main thread, filled from any thread, sent on the main thread ---

struct PendingReply {
    // Each field here must stay valid until deliver_reply runs on the main loop. The reply is held
    // by reference so the page's promise can still be answered, and the JS context is retained so
    // the answer string can be built in it.
    MainWindow* main;
    ScriptReplyPtr reply;
    GObjectPtr<JSCContext> context;
    std::string envelope;
};

// Runs once on the main loop. An envelope of at least kFetchedEnvelope bytes is handed to held,
// and the text that hold returns is sent in its place. A failure to hold sends an error envelope,
// and in any other case the envelope itself is sent. The idle source's destroy function then frees
// the PendingReply.
gboolean deliver_reply(gpointer data) noexcept
{
    auto* pending = static_cast<PendingReply*>(data);
    std::string answer;
    try {
        if (pending->envelope.size() >= kFetchedEnvelope)
            answer = pending->main->held.hold(std::move(pending->envelope));
    } catch (...) {
        answer = R"({"ok":false,"error":"the reply could not be kept for the page"})";
    }
    auto value = adopt(jsc_value_new_string(pending->context.get(), answer.empty() ? pending->envelope.c_str() : answer.c_str()));
    webkit_script_message_reply_return_value(pending->reply.get(), value.get());
    return G_SOURCE_REMOVE;
}

// Hands the reply to the main loop, which frees it once delivered; a reply never filled in
// rejects the call.
struct PostToMainThread {
    // Deleter of the responder's pointer. It runs either when the responder is filled or when the
    // responder is destroyed unfilled, so every call is answered once.
    void operator()(PendingReply* pending) const noexcept
    {
        if (pending->envelope.empty())
            pending->envelope = R"({"ok":false,"error":"the call ended without a reply"})";
        g_idle_add_full(G_PRIORITY_DEFAULT, deliver_reply, pending, destroy_released<PendingReply>);
    }
};

InvokeResponder make_responder(MainWindow* main, WebKitScriptMessageReply* reply, JSCContext* context)
{
    auto pending = std::make_unique<PendingReply>(
        PendingReply { main, ScriptReplyPtr(webkit_script_message_reply_ref(reply)), retain(context), {} });
    // The lambda owns the PendingReply through the deleter above. Filling the envelope and then
    // resetting the pointer is what posts the reply to the main loop.
    return [held = std::unique_ptr<PendingReply, PostToMainThread>(pending.release())](InvokeResult result) mutable {
        // A responder called a second time finds the pointer empty and does nothing.
        if (!held)
            return;
        held->envelope = envelope(result);
        held.reset();
    };
}

// Sends one read call on its way, on the main thread: a backend command to the command
// handler, a facility of the shell through the window's permission table.
void route_call(MainWindow* main, InvokeMessage message, InvokeResponder respond)
{
    // Anything not named as a facility goes straight to the command handler, with no permission
    // check here.
    if (!is_facility_call(message.name)) {
        main->services.commands(message.name, std::move(message.arguments), std::move(respond));
        return;
    }
    // Null before the first load commits; the call is then treated as coming from a remote origin.
    char const* uri = webkit_web_view_get_uri(main->view); // transfer none
    Caller const caller { main->services.settings.label, main->services.settings.label,
        uri && is_application_url(uri) ? Origin::Local : Origin::Remote };
    // Facility calls are checked against the permission table with the window's label and the
    // page's origin; a refused call gets the not-allowed text and never reaches the facility.
    if (!allows(main->services.context.permissions, message.name, caller)) {
        respond({ false, not_allowed_text(message.name) });
        return;
    }
    main->services.facilities.call(message.name, message.arguments, std::move(respond));
}

// A long call on its way through the reader thread and back to the main thread. Dropped
// without having been routed, its responder rejects the call.
struct LongCall {
    MainWindow* main;
    std::string text;
    InvokeResponder respond;
    std::optional<json::Read<InvokeMessage>> message;
};

// Runs on the main loop after the reader thread. An empty optional means parsing threw, which
// gives the generic error; a parse that failed gives its own error text.
gboolean route_long_call(gpointer data) noexcept
{
    auto* call = static_cast<LongCall*>(data);
    try {
        if (!call->message || !*call->message)
            call->respond({ false, call->message ? call->message->error() : std::string("invalid invoke message") });
        else
            route_call(call->main, std::move(**call->message), std::move(call->respond));
    } catch (...) {
        // A responder dropped on the way has rejected its call already.
    }
    return G_SOURCE_REMOVE;
}

// Runs on the pool's single thread. The text is released once parsed, and the call is always
// queued back to the main loop, where destroy_released frees it after routing.
void read_long_call(gpointer data, gpointer) noexcept
{
    auto* call = static_cast<LongCall*>(data);
    try {
        call->message = parse_invoke_message(call->text);
        call->text = std::string();
    } catch (...) {
        call->message.reset(); // out of memory: rejected on the main thread
    }
    g_idle_add_full(G_PRIORITY_DEFAULT, route_long_call, call, destroy_released<LongCall>);
}

// --- signal handlers: none lets an exception through ---

gboolean on_invoke(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) noexcept
{
    auto* main = static_cast<MainWindow*>(data);
    try {
        // Built first, so that any early return or exception below still rejects the call when the
        // responder is destroyed.
        InvokeResponder respond = make_responder(main, reply, jsc_value_get_context(value));
        if (!jsc_value_is_string(value)) {
            respond({ false, "invalid invoke message: expected a text" });
            return TRUE;
        }
        GCharPtr text(jsc_value_to_string(value));
        std::string_view const read(text ? text.get() : "");
        // readers is null if the pool could not be created; long texts are then parsed here.
        if (read.size() >= kReadOffMainThread && main->readers) {
            auto call = std::make_unique<LongCall>(LongCall { main, std::string(read), std::move(respond), std::nullopt });
            // The LongCall owns its own copy now, so the GLib string is freed at once instead of
            // holding two copies.
            text.reset();
            if (g_thread_pool_push(main->readers, call.get(), nullptr)) {
                (void)call.release(); // the reader hands it on to the main loop, which frees it
                return TRUE;
            }
            // The pool could not take it: read it here after all.
            respond = std::move(call->respond);
            // The GLib string was already freed, so the text is copied back before the LongCall is
            // destroyed at the end of this scope.
            text.reset(g_strdup(call->text.c_str()));
        }
        auto message = parse_invoke_message(text ? text.get() : "");
        if (!message) {
            respond({ false, message.error() });
            return TRUE;
        }
        route_call(main, std::move(*message), std::move(respond));
    } catch (...) {
        // A responder dropped on the way has rejected its call already.
    }
    return TRUE;
}

// Streams a held envelope to the page; the bytes are the string's own, not a copy.
void serve_held_reply(WebKitURISchemeRequest* request, std::string envelope)
{
    // The GBytes takes ownership of the std::string through destroy_released and frees it when its
    // last reference drops, after the stream has been read.
    auto bytes = std::make_unique<std::string>(std::move(envelope));
    std::string* held = bytes.get();
    GBytesPtr body(g_bytes_new_with_free_func(held->data(), held->size(), destroy_released<std::string>, bytes.release()));
    auto stream = adopt(g_memory_input_stream_new_from_bytes(body.get()));
    auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body.get()))));
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), "application/json");
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Every request is finished on each path, with a response or an error, and the catch turns any
// exception into a FAILED error.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) noexcept
{
    auto* main = static_cast<MainWindow*>(data);
    auto const* context = &main->services.context;
    try {
        char const* uri = webkit_uri_scheme_request_get_uri(request);
        char const* path = webkit_uri_scheme_request_get_path(request);
        // Held replies are looked up before assets, and only for the application's own URLs.
        if (uri && is_application_url(uri) && path && std::string_view(path).starts_with(kHeldReplyPath)) {
            auto envelope = main->held.take(path);
            // Not held, for instance after a new load cleared the store, so the request fails with
            // not found.
            if (!envelope) {
                GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such reply"));
                webkit_uri_scheme_request_finish_error(request, error.get());
                return;
            }
            serve_held_reply(request, std::move(*envelope));
            return;
        }
        std::optional<Asset> asset;
        // Other URLs of this scheme never get an asset and end as not found.
        if (uri && is_application_url(uri))
            asset = lookup(context->assets, path ? path : "");
        if (!asset) {
            GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such file"));
            webkit_uri_scheme_request_finish_error(request, error.get());
            return;
        }
        // Copied before asset's bytes are moved into the heap string that the GBytes will own.
        std::string const type(asset->content_type);
        auto bytes = std::make_unique<std::string>(std::move(asset->bytes));
        std::string* held = bytes.get();
        GBytesPtr body(g_bytes_new_with_free_func(held->data(), held->size(), destroy_released<std::string>, bytes.release()));
        auto stream = adopt(g_memory_input_stream_new_from_bytes(body.get()));
        webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(g_bytes_get_size(body.get())), type.c_str());
    } catch (...) {
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the file could not be served"));
        webkit_uri_scheme_request_finish_error(request, error.get());
    }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) noexcept
{
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
        char const* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // Navigation is allowed only to application URLs; anything else is ignored, which keeps
        // the view on the application's own pages.
        if (uri && is_application_url(uri))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision); // one window only
        return TRUE;
    default:
        // Other decisions, such as responses, keep WebKit's default handling.
        return FALSE;
    }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) noexcept
{
    // Returning null tells WebKit that no view was created for the request.
    return nullptr; // no second window
}

// Nobody is left to fetch the envelopes held for the page that goes.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept
{
    // Clearing at the start of each load drops envelopes that the previous page never fetched.
    if (event == WEBKIT_LOAD_STARTED)
        static_cast<MainWindow*>(data)->held.clear();
}

gboolean on_view_close(WebKitWebView*, gpointer data) noexcept
{
    auto* main = static_cast<MainWindow*>(data);
    // Destroying the window leads on to on_window_destroy; TRUE stops other close handlers.
    gtk_widget_destroy(main->window);
    return TRUE;
}

void on_window_destroy(GtkWidget*, gpointer data) noexcept
{
    auto* main = static_cast<MainWindow*>(data);
    // Detached before the loop ends so that nothing sends to the view or uses the window after it
    // is gone; gtk_main_quit then returns control from run()'s gtk_main.
    main->services.events.attach(nullptr);
    main->services.facilities.set_window(nullptr, nullptr);
    main->view = nullptr;
    gtk_main_quit();
}

// Dropped files go into the file scope; the page never sees them, nor opens them.
gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* drag, gint, gint, guint time, gpointer data) noexcept
{
    auto* main = static_cast<MainWindow*>(data);
    // Only drops that offer a URI list are treated as files.
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    if (!g_list_find(gdk_drag_context_list_targets(drag), GDK_ATOM_TO_POINTER(uri_list)))
        return FALSE; // not files: the page may take it
    main->dropping = true;
    // Claims the drop and asks for the data, which arrives in on_drag_data_received with dropping
    // set.
    gtk_drag_get_data(widget, drag, uri_list, time);
    return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* drag, gint, gint, GtkSelectionData* selection, guint,
    guint time, gpointer data) noexcept
{
    auto* main = static_cast<MainWindow*>(data);
    // Any data request not started by on_drag_drop is left to WebKit untouched.
    if (!main->dropping)
        return; // WebKit's own look at the data while dragging over the page
    main->dropping = false;
    try {
        std::vector<std::string> uris;
        if (GStrvPtr list { gtk_selection_data_get_uris(selection) }) {
            for (gchar** uri = list.get(); *uri; ++uri)
                uris.emplace_back(*uri);
        }
        add_dropped_uris(main->services.scope, uris);
    } catch (...) {
        // A failed addition is ignored.
    }
    // Reports the drop as done and asks the source not to delete the data. Stopping the emission
    // keeps WebKit from also handling the drop in the page.
    gtk_drag_finish(drag, TRUE, FALSE, time);
    g_signal_stop_emission_by_name(widget, "drag-data-received");
}

#ifdef VESTRIEL_TEST_HOOKS
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) noexcept
{
    // Automation sessions drive the existing view instead of getting a new one.
    return static_cast<MainWindow*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) noexcept
{
    auto* main = static_cast<MainWindow*>(data);
    ApplicationInfoPtr info(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), main->services.context.product_name.c_str());
    webkit_application_info_set_version(info.get(), 0, 1, 0);
    webkit_automation_session_set_application_info(session, info.get());
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), main);
}
#endif

GObjectPtr<WebKitWebsiteDataManager> website_data_manager(std::string const& identifier)
{
    // Saved progress lives in the page's local storage, so the store must be on disk.
    auto data = dirs::app_data_dir();
    // Without an application data directory the store is ephemeral, and nothing the page saves
    // outlives the process.
    if (!data)
        return adopt(webkit_website_data_manager_new_ephemeral());
    auto const web = (*data / "webview").string();
    // Data goes under <app data>/webview and the cache under <user cache>/<identifier>/webview.
    auto const cache = (std::filesystem::path(g_get_user_cache_dir()) / identifier / "webview").string();
    return adopt(
        webkit_website_data_manager_new("base-data-directory", web.c_str(), "base-cache-directory", cache.c_str(), nullptr));
}

}

std::optional<std::string> cors_pattern(std::string_view address)
{
    std::string const text(address);
    GUriPtr uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!uri)
        return std::nullopt;
    std::string_view const scheme = g_uri_get_scheme(uri.get()) ? g_uri_get_scheme(uri.get()) : "";
    char const* host = g_uri_get_host(uri.get());
    if ((scheme == "http" || scheme == "https") && host && *host)
        return std::string(scheme) + "://" + host + "/*";
    return std::nullopt;
}

Expected<void> open_main_window(WindowServices& services)
{
    // Lives until the process ends: the window's handlers use it up to the last signal.
    MainWindow* main = std::make_unique<MainWindow>(MainWindow { services }).release();
    // At most one thread, so long calls are parsed in the order they arrive.
    main->readers = g_thread_pool_new(read_long_call, nullptr, 1, FALSE, nullptr); // null: read on the main thread
    WindowSettings const& settings = services.settings;

    auto web_context = adopt(webkit_web_context_new_with_website_data_manager(website_data_manager(services.context.identifier).get()));
    // The handler gets main so that it can reach the held replies and the context's assets.
    webkit_web_context_register_uri_scheme(web_context.get(), kSchemeName, serve_asset, main, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context.get()); // transfer none
    // Marking the scheme secure lets its pages use features WebKit reserves for secure origins.
    webkit_security_manager_register_uri_scheme_as_secure(security, kSchemeName);

    bool automation = false;
#ifdef VESTRIEL_TEST_HOOKS
    // Test builds only: WebKitWebDriver starts the application with an inspector address.
    if (g_getenv("WEBKIT_INSPECTOR_SERVER")) {
        automation = true;
        webkit_web_context_set_automation_allowed(web_context.get(), TRUE);
        g_signal_connect(web_context.get(), "automation-started", G_CALLBACK(on_automation_started), main);
    }
#endif

    auto content = adopt(webkit_user_content_manager_new());
    std::string const script(bridge_script());
    UserScriptPtr user_script(webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content.get(), user_script.get());
    g_signal_connect(content.get(), fmt::format("script-message-with-reply-received::{}", kMessageHandler).c_str(),
        G_CALLBACK(on_invoke), main);
    // A failed registration returns an error before any view exists, so run() never enters the
    // loop.
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kMessageHandler, nullptr))
        return std::unexpected(std::string("the invoke bridge could not be registered"));
#ifdef VESTRIEL_TEST_HOOKS
    watch_startup_page(content.get());
#endif

    auto web_settings = adopt(webkit_settings_new());
    webkit_settings_set_enable_javascript(web_settings.get(), settings.scripts);
    // File URLs get no extra access, and scripts cannot open windows on their own.
    webkit_settings_set_allow_file_access_from_file_urls(web_settings.get(), FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(web_settings.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(web_settings.get(), FALSE);
#ifdef VESTRIEL_TEST_HOOKS
    webkit_settings_set_enable_developer_extras(web_settings.get(), TRUE);
#endif

    // The view takes its own references to the context, the content manager and the settings.
    main->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context.get(), "user-content-manager",
        content.get(), "settings", web_settings.get(), "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    // WebKit expects a null-terminated array, and the char pointers stay valid because the strings
    // live in services for the life of the process.
    if (!services.cors_allowlist.empty()) {
        std::vector<char const*> patterns;
        for (auto const& pattern : services.cors_allowlist)
            patterns.push_back(pattern.c_str());
        patterns.push_back(nullptr);
        webkit_web_view_set_cors_allowlist(main->view, patterns.data());
    }
    g_signal_connect(main->view, "decide-policy", G_CALLBACK(on_decide_policy), main);
    g_signal_connect(main->view, "create", G_CALLBACK(on_create), main);
    g_signal_connect(main->view, "close", G_CALLBACK(on_view_close), main);
    g_signal_connect(main->view, "load-changed", G_CALLBACK(on_load_changed), main);
    // Without file_drops no handler is connected, and WebKit handles every drop itself.
    if (settings.file_drops) {
        g_signal_connect(main->view, "drag-drop", G_CALLBACK(on_drag_drop), main);
        g_signal_connect(main->view, "drag-data-received", G_CALLBACK(on_drag_data_received), main);
    }

    main->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(main->window);
    gtk_window_set_title(window, settings.title.c_str());
    gtk_window_set_default_size(window, settings.width, settings.height);
    gtk_window_set_resizable(window, settings.resizable);
    gtk_window_set_decorated(window, settings.decorated);
    gtk_window_set_accept_focus(window, TRUE);
    gtk_window_set_focus_on_map(window, settings.focused);

    auto const& pixels = services.context.icon;
    GBytesPtr icon_bytes(g_bytes_new(pixels.data(), pixels.size()));
    // The icon must be kIconSize × kIconSize RGBA pixels with 8 bits per channel: for a size of
    // 32, that means 128-byte rows and 4096 bytes in all.
    auto icon = adopt(gdk_pixbuf_new_from_bytes(icon_bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize, kIconSize * 4));
    gtk_window_set_icon(window, icon.get());

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(main->view));
    g_signal_connect(main->window, "destroy", G_CALLBACK(on_window_destroy), main);
    // The window and view are handed to facilities and events before the load starts, so that the
    // page's first calls and events find them.
    services.facilities.set_window(main->window, main->view);
    services.events.attach(main->view);
#ifdef VESTRIEL_TEST_HOOKS
    watch_startup_window(main->window, main->view);
#endif

    std::string const start = std::string(kPageOrigin);
    mark_startup("view-created");
    webkit_web_view_load_uri(main->view, start.c_str());
    // An invisible window still loads its page; it is only never shown.
    if (settings.visible) {
        gtk_widget_show_all(main->window);
        gtk_window_present(window);
    }
    mark_startup("window-shown");
    return {};
}

}
