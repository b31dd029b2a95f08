/*
 * Runs the file facility's commands through run_fs_command against a fresh temporary tree for each
 * test. Each test gets its own FsScope, built from the main window's fs_allow list with only the
 * home folder variable set. Each fixture builds its tree and scope in the constructor and removes
 * them in the destructor. Resource ids returned by open and read_text_file_lines live in the
 * fixture's shared Resources, so later read, write, close and lines_next calls in the same test
 * find them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/json.hpp"
#include "platform/shell/dialogs.hpp"
#include "platform/shell/fs_facility.hpp"
#include "platform/shell/fs_scope.hpp"
#include "platform/shell/permissions.hpp"

namespace {

namespace fs = std::filesystem;
using platform::json::Value;
using platform::shell::FolderVariables;
using platform::shell::FsScope;
using platform::shell::Resources;

// home/ (in scope) with notes.txt and a folder; outside/ beside it, with a file of its own.
class FileCommands : public testing::Test {
protected:
    // The folder name joins the process id and the test name, so concurrent runs and separate
    // tests never share a tree.
    FileCommands()
        : m_root(fs::temp_directory_path()
              / ("vestriel-fs-" + std::to_string(::getpid()) + "-"
                  + testing::UnitTest::GetInstance()->current_test_info()->name()))
    {
        // Clears anything a crashed earlier run with the same process id and test name left behind
        // before the tree is rebuilt.
        fs::remove_all(m_root);
        fs::create_directories(home() / "folder");
        fs::create_directories(outside());
        // The mixed CRLF and LF endings with no final newline give the line reader and the text
        // reader both kinds of ending to handle.
        write(home() / "notes.txt", "first\r\nsecond\nthird");
        write(outside() / "secret.txt", "outside");
        // Only home is set, so of the allow patterns only the home one covers anything; the other
        // folder variables stay unset.
        FolderVariables folders;
        folders.home = home();
        m_scope = std::make_unique<FsScope>(platform::shell::main_window_permissions().fs_allow,
            std::vector<std::string> {}, folders);
    }
    ~FileCommands() override { fs::remove_all(m_root); }

    // The temporary stream is flushed and closed at the end of the full expression, so the file is
    // complete once the call returns.
    static void write(fs::path const& path, std::string const& text) { std::ofstream(path, std::ios::binary) << text; }
    static std::string read(fs::path const& path)
    {
        std::ifstream in(path, std::ios::binary);
        // A missing file leaves the stream failed, which yields an empty string rather than an
        // error.
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    fs::path home() const { return m_root / "home"; }
    fs::path outside() const { return m_root / "outside"; }

    platform::json::Read<std::string> run(std::string_view command, Value const& arguments)
    {
        // Passing the fixture's own Resources is what lets a rid from one call be used by the
        // next.
        return platform::shell::run_fs_command(command, *m_scope, m_resources, arguments);
    }
    // The answer of a call that must succeed, as JSON.
    Value ok(std::string_view command, Value const& arguments)
    {
        auto answer = run(command, arguments);
        // A failed call is recorded as a non-fatal failure with its error text, and a null Value
        // comes back so the test can go on.
        EXPECT_TRUE(answer) << command << ": " << answer.error();
        return answer ? Value::parse(*answer) : Value();
    }

    fs::path m_root;
    std::unique_ptr<FsScope> m_scope;
    Resources m_resources;
};

// Every command gets every argument it could need, so a refusal can only come from the path check.
// The exact message shows the check runs before any file access.
TEST_F(FileCommands, EveryPathCommandIsRefusedOutsideTheScopeAndTouchesNothing)
{
    struct Case {
        char const* command;
        Value options;
    };
    Case const kCases[] = {
        { "exists", nullptr },
        { "mkdir", { { "recursive", true } } },
        { "read_file", nullptr },
        { "read_text_file", nullptr },
        { "read_text_file_lines", nullptr },
        { "read_dir", nullptr },
        { "open", { { "write", true }, { "create", true } } },
        { "write_file", nullptr },
    };
    // In order, the targets are a file outside, a missing nested folder outside that a recursive
    // mkdir would create, a dot-name in home, a climb out of home through .. segments, and a
    // relative path.
    std::string const targets[] = {
        (outside() / "secret.txt").string(),
        (outside() / "new" / "deeper").string(),
        (home() / ".hidden").string(),
        (home() / "folder" / ".." / ".." / "outside" / "secret.txt").string(),
        "relative.txt",
    };
    for (auto const& c : kCases) {
        for (auto const& target : targets) {
            SCOPED_TRACE(std::string(c.command) + " " + target);
            Value arguments { { "path", target }, { "data", "aGk=" } };
            if (!c.options.is_null())
                arguments["options"] = c.options;
            auto answer = run(c.command, arguments);
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), "forbidden path: " + target);
        }
    }
    // Nothing was written, created or changed, not even by the recursive mkdir or the
    // create-and-write open.
    EXPECT_EQ(read(outside() / "secret.txt"), "outside");
    EXPECT_FALSE(fs::exists(outside() / "new"));
    EXPECT_FALSE(fs::exists(home() / ".hidden"));
}

// If the path reached a C API it would be cut at the NUL to home/a, which is in scope; every
// command must refuse the whole string instead.
TEST_F(FileCommands, APathHoldingANulIsRefusedNotCutShort)
{
    std::string const cut = (home() / "a").string();
    // The two-argument constructor is needed because building from a plain literal would stop at
    // the NUL.
    std::string const with_nul = cut + std::string("\0b", 2);
    for (char const* command : { "write_file", "exists", "mkdir", "read_file", "read_text_file", "read_dir", "open",
             "read_text_file_lines" }) {
        SCOPED_TRACE(command);
        auto answer = run(command, { { "path", with_nul }, { "data", "aGk=" }, { "options", { { "write", true }, { "create", true } } } });
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "forbidden path: " + with_nul);
    }
    EXPECT_FALSE(fs::exists(cut));
    // The same rule holds when a path is added to the scope directly.
    EXPECT_FALSE(m_scope->add_file(with_nul));
}

TEST_F(FileCommands, WholePathCommandsInsideTheScope)
{
    std::string const notes = (home() / "notes.txt").string();
    EXPECT_EQ(ok("exists", { { "path", notes } }), true);
    EXPECT_EQ(ok("exists", { { "path", (home() / "nothing").string() } }), false);
    // The text is returned as stored, with the carriage return kept.
    EXPECT_EQ(ok("read_text_file", { { "path", notes } }), "first\r\nsecond\nthird");
    EXPECT_EQ(ok("read_file", { { "path", notes } }), "Zmlyc3QNCnNlY29uZAp0aGlyZA==");

    // The lone 0xE9 byte is not valid UTF-8, so the reader swaps it for U+FFFD, whose UTF-8 form
    // is EF BF BD, instead of failing.
    write(home() / "latin1.txt", "caf\xe9");
    EXPECT_EQ(ok("read_text_file", { { "path", (home() / "latin1.txt").string() } }), "caf\xef\xbf\xbd");

    EXPECT_EQ(ok("mkdir", { { "path", (home() / "made").string() } }), nullptr);
    EXPECT_TRUE(fs::is_directory(home() / "made"));
    // Without options, mkdir on an existing folder is an error and not a no-op.
    auto again = run("mkdir", { { "path", (home() / "made").string() } });
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().starts_with("failed to create folder ")) << again.error();
    // Without recursive, a missing parent makes the call fail, and it leaves no partial folder
    // behind.
    auto no_parent = run("mkdir", { { "path", (home() / "a" / "b").string() } });
    ASSERT_FALSE(no_parent);
    EXPECT_FALSE(fs::exists(home() / "a"));
    EXPECT_EQ(ok("mkdir", { { "path", (home() / "a" / "b").string() }, { "options", { { "recursive", true } } } }), nullptr);
    EXPECT_TRUE(fs::is_directory(home() / "a" / "b"));

    // The link points at a file, so it is reported as a file and as a link at once. The array is
    // compared whole, so the order of entries matters.
    fs::create_symlink(home() / "notes.txt", home() / "folder" / "link");
    Value const expected = Value::parse(R"([
        {"name":"link","isDirectory":false,"isFile":true,"isSymlink":true},
        {"name":"sub","isDirectory":true,"isFile":false,"isSymlink":false}])");
    fs::create_directory(home() / "folder" / "sub");
    EXPECT_EQ(ok("read_dir", { { "path", (home() / "folder").string() } }), expected);

    // A NUL and a high byte written from base64 land unchanged, so nothing treats the data as
    // text.
    EXPECT_EQ(ok("write_file", { { "path", (home() / "folder" / "out.bin").string() }, { "data", "AP8=" } }), nullptr);
    EXPECT_EQ(read(home() / "folder" / "out.bin"), std::string("\0\xff", 2));

    // Only regular files are read: a pipe with no writer would stall the call for good.
    ASSERT_EQ(::mkfifo((home() / "pipe").c_str(), 0600), 0);
    // A folder and a FIFO get the same refusal before any read starts.
    for (fs::path const& special : { home() / "folder", home() / "pipe" }) {
        SCOPED_TRACE(special.string());
        auto answer = run("read_file", { { "path", special.string() } });
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "failed to open " + special.string() + ": not a regular file");
    }
}

TEST_F(FileCommands, StreamedAccessThroughResourceIds)
{
    std::string const path = (home() / "stream.bin").string();
    // With createNew, open answers with a bare unsigned number that serves as the rid.
    Value const created = ok("open", { { "path", path }, { "options", { { "write", true }, { "createNew", true } } } });
    ASSERT_TRUE(created.is_number_unsigned());
    // Each write answers with the number of bytes it wrote, and the second write appends after the
    // first.
    EXPECT_EQ(ok("write", { { "rid", created }, { "data", "AAEC" } }), 3);
    EXPECT_EQ(ok("write", { { "rid", created }, { "data", "Aw==" } }), 1);
    // close_resource answers with the JSON text null, and value_or turns a failure into a plain
    // mismatch.
    EXPECT_EQ(platform::shell::close_resource(m_resources, { { "rid", created } }).value_or("failed"), "null");
    EXPECT_EQ(read(path), std::string("\0\1\2\3", 4));

    // createNew refuses a file that already exists.
    auto exists = run("open", { { "path", path }, { "options", { { "write", true }, { "createNew", true } } } });
    ASSERT_FALSE(exists);
    EXPECT_TRUE(exists.error().starts_with("failed to open ")) << exists.error();

    // Without options the file opens for reading only, which is why the write further down fails.
    Value const reading = ok("open", { { "path", path } });
    // Each read returns up to len bytes as base64: three bytes, then the last one, then an empty
    // string at end of file.
    EXPECT_EQ(ok("read", { { "rid", reading }, { "len", 3 } }), "AAEC");
    EXPECT_EQ(ok("read", { { "rid", reading }, { "len", 3 } }), "Aw==");
    EXPECT_EQ(ok("read", { { "rid", reading }, { "len", 3 } }), "");
    auto written = run("write", { { "rid", reading }, { "data", "AA==" } });
    ASSERT_FALSE(written); // opened for reading only
    EXPECT_EQ(platform::shell::close_resource(m_resources, { { "rid", reading } }).value_or("failed"), "null");

    // Lines come back as [line, false] with either ending stripped. [null, true] marks the end,
    // and the reader's rid is released at that point.
    Value const lines = ok("read_text_file_lines", { { "path", (home() / "notes.txt").string() } });
    EXPECT_EQ(ok("read_text_file_lines_next", { { "rid", lines } }), Value::parse(R"(["first",false])"));
    EXPECT_EQ(ok("read_text_file_lines_next", { { "rid", lines } }), Value::parse(R"(["second",false])"));
    EXPECT_EQ(ok("read_text_file_lines_next", { { "rid", lines } }), Value::parse(R"(["third",false])"));
    EXPECT_EQ(ok("read_text_file_lines_next", { { "rid", lines } }), Value::parse("[null,true]"));

    Value const open_lines = ok("read_text_file_lines", { { "path", (home() / "notes.txt").string() } });
    struct Case {
        char const* name;
        char const* command;
        Value arguments;
        std::string complaint;
    };
    // Each case is checked by its exact message, so the wording is part of what the test pins
    // down.
    Case const kCases[] = {
        { "a finished line reader is closed", "read_text_file_lines_next", { { "rid", lines } },
            "resource id " + lines.dump() + " is invalid" },
        { "a closed file", "read", { { "rid", reading }, { "len", 1 } }, "resource id " + reading.dump() + " is invalid" },
        { "an unknown id", "read", { { "rid", 4000000000u }, { "len", 1 } }, "resource id 4000000000 is invalid" },
        { "a line reader is not a file", "read", { { "rid", open_lines }, { "len", 1 } },
            "resource id " + open_lines.dump() + " is invalid" },
        { "a negative id", "read", { { "rid", -1 }, { "len", 1 } }, "invalid `rid`: invalid value: integer `-1`, expected u32" },
        { "no length", "read", { { "rid", open_lines } }, "missing required key len" },
        { "create without write", "open", { { "path", path }, { "options", { { "create", true } } } },
            "invalid options: create and truncate need write or append" },
        { "a flag of the wrong type", "open", { { "path", path }, { "options", { { "write", 1 } } } },
            "invalid `options.write`: invalid type: integer `1`, expected a boolean" },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        auto answer = run(c.command, c.arguments);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.complaint);
    }
    // Closing an id a second time fails with the same invalid-id message.
    auto closed = platform::shell::close_resource(m_resources, { { "rid", reading } });
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), "resource id " + reading.dump() + " is invalid");
}

// Folders and files outside home enter the scope only through add_chosen and add_dropped_uris.
TEST_F(FileCommands, ChosenAndDroppedPathsWidenTheScope)
{
    fs::create_directories(outside() / "picked" / "sub");
    write(outside() / "picked" / "a.txt", "a");
    write(outside() / "picked" / "sub" / "b.txt", "b");
    fs::create_directories(outside() / "deep" / "sub");
    write(outside() / "deep" / "sub" / "c.txt", "c");
    fs::create_directories(outside() / "dropped" / "sub");
    write(outside() / "dropped" / "sub" / "d.txt", "d");
    write(outside() / "dropped-file.txt", "e");

    // Judging by the cases below, picked with the last flag false covers its direct entries only,
    // while deep, added with both flags true, reaches any depth.
    ASSERT_TRUE(platform::shell::add_chosen(*m_scope, outside() / "picked", true, false));
    ASSERT_TRUE(platform::shell::add_chosen(*m_scope, outside() / "deep", true, true));
    ASSERT_TRUE(platform::shell::add_chosen(*m_scope, outside() / "secret.txt", false, false));
    std::string const dropped[] = { "file://" + (outside() / "dropped").string(),
        "file://" + (outside() / "dropped-file.txt").string(), "file:///no/such/place/at/all", "not a uri" };
    // The missing path and the non-URI are skipped without failing the call, and the other two
    // entries still widen the scope.
    platform::shell::add_dropped_uris(*m_scope, dropped);

    struct Case {
        char const* name;
        fs::path path;
        bool readable;
    };
    Case const kCases[] = {
        { "a chosen file", outside() / "secret.txt", true },
        { "a chosen folder itself", outside() / "picked", true },
        { "an entry of a chosen folder", outside() / "picked" / "a.txt", true },
        { "below an entry of a folder chosen without depth", outside() / "picked" / "sub" / "b.txt", false },
        { "deep below a folder chosen with depth", outside() / "deep" / "sub" / "c.txt", true },
        { "deep below a dropped folder", outside() / "dropped" / "sub" / "d.txt", true },
        { "a dropped file", outside() / "dropped-file.txt", true },
        { "beside the chosen ones", outside() / "other.txt", false },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        // exists serves as a probe here: any answer at all means the path passed the scope check.
        EXPECT_EQ(run("exists", { { "path", c.path.string() } }).has_value(), c.readable);
    }
    EXPECT_TRUE(ok("read_dir", { { "path", (outside() / "picked").string() } }).is_array());

    // A picked file opens no way to folders around it.
    auto made = run("mkdir", { { "path", (outside() / "secret.txt" / "x").string() }, { "options", { { "recursive", true } } } });
    ASSERT_FALSE(made);
    // Relative paths are refused, so nothing is ever resolved against the working folder.
    EXPECT_FALSE(platform::shell::add_chosen(*m_scope, "relative", true, true));
}

TEST_F(FileCommands, ABaseFolderIsJoinedBeforeTheCheck)
{
    // The error names the joined path under the temporary folder, which proves baseDir is applied
    // before the scope check.
    auto answer = run("exists", { { "path", "vestriel-base-test" }, { "options", { { "baseDir", 12 } } } });
    ASSERT_FALSE(answer); // the temporary folder is outside the scope
    EXPECT_EQ(answer.error(), "forbidden path: " + (fs::path(g_get_tmp_dir()) / "vestriel-base-test").string());
    // A base folder number with no meaning fails with its own message instead of falling back to
    // some folder.
    auto unknown = run("exists", { { "path", "x" }, { "options", { { "baseDir", 99 } } } });
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "unknown base folder 99");
}

}
