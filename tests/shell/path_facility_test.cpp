/*
 * Runs run_path_command over a table of path commands and compares the JSON answers. It also
 * checks resolve against the working folder and the event-name rule.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include "platform/json.hpp"
#include "platform/shell/core_facilities.hpp"
#include "platform/shell/path_facility.hpp"

namespace {

using platform::json::Value;

TEST(PathFacility, AnswersAsTextWork)
{
    struct Case {
        char const* command;
        char const* arguments; // JSON
        char const* answer;    // JSON, or null when it fails
    };
    // join lets an absolute part discard what came before, and .. drops the previous part. dirname
    // and basename fail on the root, and extname gives the last extension without its dot, failing
    // for none or a dot-file. An unknown command also fails.
    constexpr Case kCases[] = {
        { "join", R"({"paths":["/a","b/","./c","../d"]})", R"("/a/b/d")" },
        { "join", R"({"paths":["a","/b"]})", R"("/b")" },
        { "join", R"({"paths":[]})", R"(".")" },
        { "join", R"({"paths":"a"})", nullptr },
        { "normalize", R"({"path":"/a/./b/../c/"})", R"("/a/c")" },
        { "normalize", R"({"path":""})", R"(".")" },
        { "normalize", R"({"path":"/"})", R"("/")" },
        { "dirname", R"({"path":"/a/b.txt"})", R"("/a")" },
        { "dirname", R"({"path":"/a"})", R"("/")" },
        { "dirname", R"({"path":"/"})", nullptr },
        { "dirname", R"({"path":"b.txt"})", nullptr },
        { "extname", R"({"path":"/a/kelvane.tar.gz"})", R"("gz")" },
        { "extname", R"({"path":"/a/README"})", nullptr },
        { "extname", R"({"path":"/a/.profile"})", nullptr },
        { "basename", R"({"path":"/a/kelvane.zip"})", R"("kelvane.zip")" },
        { "basename", R"({"path":"/a/kelvane.zip","ext":".zip"})", R"("kelvane")" },
        { "basename", R"({"path":"/a/b/"})", R"("b")" },
        { "basename", R"({"path":"/"})", nullptr },
        { "is_absolute", R"({"path":"/a"})", "true" },
        { "is_absolute", R"({"path":"a/b"})", "false" },
        { "is_absolute", R"({"path":"/a\u0000b"})", nullptr },
        { "is_absolute", R"({})", nullptr },
        { "resolve_directory", R"({"directory":12,"path":"x/../y"})", nullptr }, // checked below
        { "resolve_directory", R"({"directory":12,"path":"/etc"})", nullptr },
        { "resolve_directory", R"({"directory":0})", nullptr },
        { "resolve_directory", R"({"directory":24})", nullptr },
        { "resolve_directory", R"({"directory":-1})", nullptr },
        { "shell_magic", R"({})", nullptr },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.arguments);
        auto answer = platform::shell::run_path_command(c.command, Value::parse(c.arguments));
        // This case's answer depends on the machine's temporary folder, so it is compared against
        // g_get_tmp_dir here.
        if (std::string_view(c.command) == "resolve_directory" && std::string_view(c.arguments).find("x/..") != std::string_view::npos) {
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_EQ(Value::parse(*answer), std::string(g_get_tmp_dir()) + "/y");
            continue;
        }
        if (!c.answer) {
            EXPECT_FALSE(answer) << *answer;
            continue;
        }
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(Value::parse(*answer), Value::parse(c.answer));
    }
}

TEST(PathFacility, ResolveIsAbsoluteAgainstTheWorkingFolder)
{
    // The result depends on the working folder, so only its shape is checked: absolute, ending in
    // /b, and with no .. left.
    auto answer = platform::shell::run_path_command("resolve", Value::parse(R"({"paths":["a","..","b"]})"));
    ASSERT_TRUE(answer) << answer.error();
    std::string const resolved = Value::parse(*answer).get<std::string>();
    EXPECT_TRUE(resolved.starts_with('/'));
    EXPECT_TRUE(resolved.ends_with("/b"));
    EXPECT_EQ(resolved.find(".."), std::string::npos);
}

TEST(EventFacility, NamesTheBridgeCarries)
{
    struct Case {
        char const* name;
        bool valid;
    };
    // Letters, digits, hyphen, colon, slash and underscore pass; empty names, spaces, quotes and
    // brackets, and non-ASCII letters are refused.
    constexpr Case kCases[] = {
        { "model-download-progress", true },
        { "app:ready/now_1", true },
        { "", false },
        { "a b", false },
        { "x');alert(1);//", false },
        { "caf\xc3\xa9", false },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::shell::valid_event_name(c.name), c.valid);
    }
}

}
