/*
 * Checks the main window's permission table: its size, its file patterns, and how allows treats
 * callers. Facility calls written as prefix:command are checked against the table. Backend
 * commands skip the check for any caller, because check_backend_commands is false. The file also
 * covers the refusal text and glob_match.
 */
#include <gtest/gtest.h>

#include "dispatcher.hpp"
#include "platform/shell/permissions.hpp"

namespace {

using platform::shell::Caller;
using platform::shell::Origin;

TEST(MainWindowPermissions, HasTheTableOfTheWindow)
{
    auto table = platform::shell::main_window_permissions();
    std::size_t grants = 0;
    for (auto const& [key, list] : table.allowed)
        grants += list.size();
    // 106 keys carry 109 grants in all, so a few keys hold more than one entry.
    EXPECT_EQ(table.allowed.size(), 106u);
    EXPECT_EQ(grants, 109u);
    EXPECT_TRUE(table.denied.empty());
    EXPECT_FALSE(table.check_backend_commands);
    EXPECT_EQ(table.fs_allow, (std::vector<std::string> { "$DOWNLOAD/**", "$DOCUMENT/**", "$DESKTOP/**", "$HOME/**" }));
    EXPECT_TRUE(table.fs_deny.empty());
}

TEST(MainWindowPermissions, ChecksFacilityCallsOnly)
{
    auto const table = platform::shell::main_window_permissions();
    // The three callers differ only in their two names or in their origin.
    Caller const main { "main", "main", Origin::Local };
    Caller const other_window { "second", "second", Origin::Local };
    Caller const remote_page { "main", "main", Origin::Remote };
    struct Case {
        char const* name;
        Caller caller;
        bool allowed;
    };
    // Only the main window's local page may make the listed facility calls. Unlisted commands,
    // names with an empty side and differently cased prefixes are all refused.
    Case const kCases[] = {
        { "dialog:save", main, true },
        { "fs:write_file", main, true },
        { "fs:read_text_file_lines_next", main, true },
        { "window:internal_toggle_maximize", main, true },
        { "app:shell_version", main, true },
        { "dialog:save", other_window, false },
        { "dialog:save", remote_page, false },
        { "fs:seek", main, false },
        { "fs:fstat", main, false },
        { "fs:ftruncate", main, false },
        { "fs:copy_file", main, false },
        { "fs:remove", main, false },
        { "fs:rename", main, false },
        { "fs:write_text_file", main, false },
        { "fs:scope-app-index", main, false },
        { "fs:scope-app-recursive", main, false },
        { "window:close", main, false },
        { "window:set_size", main, false },
        { "dialog:", main, false },
        { ":save", main, false },
        { "Dialog:save", main, false },
        // The backend's commands are never checked, whoever calls.
        { "scrub_emails", remote_page, true },
        { "get_app_config", other_window, true },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::shell::allows(table, c.name, c.caller), c.allowed);
    }
    // Every real backend command name passes, even from a remote page, and none of them is
    // mistaken for a facility call.
    for (auto name : app::Dispatcher::command_names()) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(platform::shell::is_facility_call(name));
        EXPECT_TRUE(platform::shell::allows(table, name, remote_page));
    }
}

TEST(MainWindowPermissions, RefusalNamesTheCommand)
{
    EXPECT_EQ(platform::shell::not_allowed_text("fs:remove"), "Command fs:remove not allowed by ACL");
}

TEST(GlobMatch, Patterns)
{
    struct Case {
        char const* pattern;
        char const* text;
        bool matches;
    };
    // * also matches nothing, ? takes exactly one character, and a pattern must cover the text to
    // its end.
    constexpr Case kCases[] = {
        { "main", "main", true },
        { "main", "main2", false },
        { "main", "", false },
        { "*", "", true },
        { "*", "anything", true },
        { "ma*", "main", true },
        { "*in", "main", true },
        { "m?in", "main", true },
        { "m?in", "min", false },
        { "*a*b", "xaxxb", true },
        { "*a*b", "xaxxbc", false },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
        EXPECT_EQ(platform::shell::glob_match(c.pattern, c.text), c.matches);
    }
}

}
