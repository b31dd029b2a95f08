/*
 * Builds the access table for window "main" and answers whether a named call may run.
 * main_window_permissions gives each allowed key one grant for local pages of window "main", adds
 * a second identical grant for the keys in kTwiceGranted, and sets the fs path patterns. allows
 * then lets backend names through unless the table checks them, refuses the fs scope keys
 * outright, lets a denial win over any grant, and otherwise needs one grant whose origin, and
 * whose window or webview glob, match the caller.
 */
#include "platform/shell/permissions.hpp"

#include <array>

#include <fmt/format.h>

namespace platform::shell {

namespace {

// The facility commands the UI of window "main" may call.
constexpr std::array<std::string_view, 106> kAllowedKeys = {
    // app
    "app:bundle_type", "app:identifier", "app:name", "app:register_listener", "app:remove_listener", "app:version",
    "app:shell_version",
    // event
    "event:emit", "event:emit_to", "event:listen", "event:unlisten",
    // image
    "image:from_bytes", "image:from_path", "image:new", "image:rgba", "image:size",
    // menu
    "menu:append", "menu:create_default", "menu:get", "menu:insert", "menu:is_checked", "menu:is_enabled", "menu:items",
    "menu:new", "menu:popup", "menu:prepend", "menu:remove", "menu:remove_at", "menu:set_accelerator",
    "menu:set_as_app_menu", "menu:set_as_help_menu_for_nsapp", "menu:set_as_window_menu",
    "menu:set_as_windows_menu_for_nsapp", "menu:set_checked", "menu:set_enabled", "menu:set_icon", "menu:set_text",
    "menu:text",
    // path
    "path:basename", "path:dirname", "path:extname", "path:is_absolute", "path:join", "path:normalize", "path:resolve",
    "path:resolve_directory",
    // resources
    "resources:close",
    // tray
    "tray:get_by_id", "tray:new", "tray:remove_by_id", "tray:set_icon", "tray:set_icon_as_template", "tray:set_menu",
    "tray:set_show_menu_on_left_click", "tray:set_temp_dir_path", "tray:set_title", "tray:set_tooltip",
    "tray:set_visible",
    // webview
    "webview:get_all_webviews", "webview:internal_toggle_devtools", "webview:webview_position", "webview:webview_size",
    // window: its queries and the maximize toggle, nothing that moves, resizes, retitles or closes it
    "window:available_monitors", "window:current_monitor", "window:cursor_position", "window:get_all_windows",
    "window:inner_position", "window:inner_size", "window:internal_toggle_maximize", "window:is_always_on_top",
    "window:is_closable", "window:is_decorated", "window:is_enabled", "window:is_focused", "window:is_fullscreen",
    "window:is_maximizable", "window:is_maximized", "window:is_minimizable", "window:is_minimized",
    "window:is_resizable", "window:is_visible", "window:monitor_from_point", "window:outer_position",
    "window:outer_size", "window:primary_monitor", "window:scale_factor", "window:theme", "window:title",
    // dialog
    "dialog:ask", "dialog:confirm", "dialog:message", "dialog:open", "dialog:save",
    // fs: two of these keys name scopes, not commands, so no call can use them
    "fs:exists", "fs:mkdir", "fs:open", "fs:read", "fs:read_dir", "fs:read_file", "fs:read_text_file",
    "fs:read_text_file_lines", "fs:read_text_file_lines_next", "fs:write", "fs:write_file", "fs:scope-app-index",
    "fs:scope-app-recursive",
};

// These keys came from two overlapping permission sets and carry the same grant twice.
constexpr std::array<std::string_view, 3> kTwiceGranted = { "dialog:open", "dialog:save", "fs:write" };

// Keys of the table that name scopes of the fs facility rather than commands.
constexpr std::array<std::string_view, 2> kScopeKeys = { "fs:scope-app-index", "fs:scope-app-recursive" };

// The origin must be equal; after that, one matching window pattern or one matching webview
// pattern is enough, and a grant with both lists empty matches nothing.
bool grant_matches(Grant const& grant, Caller const& caller)
{
    if (grant.origin != caller.origin)
        return false;
    for (auto const& pattern : grant.windows) {
        if (glob_match(pattern, caller.window))
            return true;
    }
    for (auto const& pattern : grant.webviews) {
        if (glob_match(pattern, caller.webview))
            return true;
    }
    return false;
}

bool any_matches(std::map<std::string, std::vector<Grant>, std::less<>> const& entries, std::string_view name,
    Caller const& caller)
{
    // The std::less<> comparator lets a string_view find the key without building a std::string.
    auto found = entries.find(name);
    if (found == entries.end())
        return false;
    for (auto const& grant : found->second) {
        if (grant_matches(grant, caller))
            return true;
    }
    return false;
}

}

PermissionTable main_window_permissions()
{
    PermissionTable table;
    Grant const local_main { Origin::Local, { "main" }, {} };
    for (auto key : kAllowedKeys) {
        // operator[] creates the key's grant list on first use.
        auto& grants = table.allowed[std::string(key)];
        grants.push_back(local_main);
        for (auto twice : kTwiceGranted) {
            if (twice == key)
                grants.push_back(local_main);
        }
    }
    table.fs_allow = { "$DOWNLOAD/**", "$DOCUMENT/**", "$DESKTOP/**", "$HOME/**" };
    return table;
}

bool is_facility_call(std::string_view name)
{
    return name.find(':') != std::string_view::npos;
}

bool allows(PermissionTable const& table, std::string_view name, Caller const& caller)
{
    if (!is_facility_call(name))
        return !table.check_backend_commands;
    // Scope keys carry grants in the table yet are refused here, so no call by those names runs.
    for (auto scope : kScopeKeys) {
        if (scope == name)
            return false;
    }
    // Checking denials first makes one outweigh any grant for the same name.
    if (any_matches(table.denied, name, caller))
        return false;
    return any_matches(table.allowed, name, caller);
}

std::string not_allowed_text(std::string_view name)
{
    return fmt::format("Command {} not allowed by ACL", name);
}

bool glob_match(std::string_view pattern, std::string_view text)
{
    // Iterative matching with one backtrack point for the last "*".
    std::size_t p = 0, t = 0;
    // star holds the position of the last "*" seen, and resume the text position its match
    // currently ends at; on a mismatch the "*" swallows one more byte and matching restarts just
    // after it.
    std::size_t star = std::string_view::npos, resume = 0;
    // Example "m*n" against "main": "m" matches; "*" records star 1 and resume 1; "n" fails on "a"
    // and then on "i" as resume moves to 2 and 3; it then matches the final "n", and p ends at 3,
    // the pattern's size.
    while (t < text.size()) {
        // "?" takes exactly one byte, so a character of several UTF-8 bytes needs as many.
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest, so "*" matches "" and "main*" matches "main".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

}
