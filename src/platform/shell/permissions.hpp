#pragma once
// What the page of a window may ask of the shell's own facilities. Facility calls are named
// "facility:command" ("dialog:save", "fs:write_file"); every such call passes the access
// check before it runs. Names without a colon are the backend's commands, which the shell
// never checks. Built once at start-up, only read afterwards (safe from any thread).

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::shell {

enum class Origin {
    Local,  // the application's own pages, served from the embedded assets
    Remote, // anything else
};

struct Grant {
    Origin origin;
    std::vector<std::string> windows;  // glob patterns ("*", "?") for the window label
    std::vector<std::string> webviews; // glob patterns for the webview label
};

struct Caller {
    std::string_view window;  // "main"
    std::string_view webview; // the webview's label
    Origin origin;
};

struct PermissionTable {
    std::map<std::string, std::vector<Grant>, std::less<>> allowed;
    std::map<std::string, std::vector<Grant>, std::less<>> denied;
    std::vector<std::string> fs_allow; // path patterns of the file-system facility's scope
    std::vector<std::string> fs_deny;
    bool check_backend_commands = false;
};

// The table of window "main": 106 keys, 109 grants; the fs scope "$DOWNLOAD/**",
// "$DOCUMENT/**", "$DESKTOP/**", "$HOME/**".
PermissionTable main_window_permissions();

// True for the names of the shell's facilities ("dialog:save").
bool is_facility_call(std::string_view name);

// True when the call may run: a backend command (when those are not checked), or a facility
// command with a matching grant and no matching denial.
bool allows(PermissionTable const& table, std::string_view name, Caller const& caller);

// "Command {name} not allowed by ACL"
std::string not_allowed_text(std::string_view name);

// Matches `text` against a glob with "*" (any run) and "?" (any one byte).
bool glob_match(std::string_view pattern, std::string_view text);

}
