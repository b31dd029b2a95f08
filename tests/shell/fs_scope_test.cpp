/*
 * Checks FsScope on its own over a temporary home holding Documents, a dot-folder, a work folder
 * and two folder links, one pointing outside and one pointing back into Documents. allows decides
 * from the allow and deny patterns after folder variables are expanded. add_file and
 * add_dropped_uris widen the scope later. The file ends with write_file's argument checks and the
 * strict base64 decoder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "platform/base64.hpp"
#include "platform/shell/facilities.hpp"
#include "platform/shell/fs_scope.hpp"
#include "platform/shell/permissions.hpp"

namespace {

namespace fs = std::filesystem;
using platform::shell::FolderVariables;
using platform::shell::FsScope;

// home/ with Documents/, a hidden folder, a link to a folder outside and one to a folder inside;
// outside/ beside it.
class FileScope : public testing::Test {
protected:
    FileScope()
    {
        m_root = fs::temp_directory_path()
            / ("vestriel-scope-" + std::to_string(::getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        fs::create_directories(home() / "Documents");
        fs::create_directories(home() / ".ssh");
        fs::create_directories(home() / "work");
        fs::create_directories(outside());
        // escape leads out of home, and docs-link points back into home/Documents, so link
        // resolution can be told apart from plain prefix matching.
        fs::create_directory_symlink(outside(), home() / "escape");
        fs::create_directory_symlink(home() / "Documents", home() / "docs-link");
        m_folders.home = home();
        m_folders.document = home() / "Documents";
    }
    ~FileScope() override { fs::remove_all(m_root); }

    fs::path home() const { return m_root / "home"; }
    fs::path outside() const { return m_root / "outside"; }
    // Each call builds a fresh scope from the main window's allow list, with no deny patterns, so
    // widenings never leak between cases.
    FsScope scope() const { return FsScope(platform::shell::main_window_permissions().fs_allow, {}, m_folders); }

    fs::path m_root;
    FolderVariables m_folders;
};

TEST_F(FileScope, AllowsWhatThePatternsCover)
{
    FsScope const s = scope();
    struct Case {
        char const* name;
        fs::path path;
        bool allowed;
    };
    // Most targets do not exist, so the check cannot rely on the final name being on disk. Home
    // itself is refused, since the patterns only cover what lies below a folder.
    Case const kCases[] = {
        { "a new file in home", home() / "kelvane.zip", true },
        { "a new file in Documents", home() / "Documents" / "kelvane.zip", true },
        { "deep below home", home() / "work" / "a" / "b" / "c.zip", true },
        { "home itself", home(), false },
        { "a dot-name below home", home() / ".profile", false },
        { "inside a dot-folder", home() / ".ssh" / "authorized_keys", false },
        { "a dot-name deeper down", home() / "work" / ".git" / "config", false },
        { "climbing out with ..", home() / "work" / ".." / ".." / "outside" / "x", false },
        { "climbing back in with ..", home() / "work" / ".." / "Documents" / "x.zip", true },
        { "a link out of scope", home() / "escape" / "x.zip", false },
        { "a link that stays inside", home() / "docs-link" / "x.zip", true },
        { "outside", outside() / "x.zip", false },
        { "a relative path", fs::path("home/x.zip"), false },
        { "the root", fs::path("/"), false },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(s.allows(c.path), c.allowed);
    }
}

TEST_F(FileScope, AnUnsetFolderVariableDropsItsPattern)
{
    FsScope const none(platform::shell::main_window_permissions().fs_allow, {}, FolderVariables {});
    EXPECT_FALSE(none.allows(home() / "kelvane.zip"));
    EXPECT_FALSE(none.allows(fs::path("/kelvane.zip")));

    FolderVariables only_documents;
    only_documents.document = home() / "Documents";
    FsScope const documents(platform::shell::main_window_permissions().fs_allow, {}, only_documents);
    EXPECT_TRUE(documents.allows(home() / "Documents" / "k.zip"));
    EXPECT_FALSE(documents.allows(home() / "k.zip"));
}

TEST_F(FileScope, DenyWinsOverAllow)
{
    // The deny pattern beats the wider allow pattern that also covers the same file.
    FsScope const s({ "$HOME/**" }, { "$DOCUMENT/**" }, m_folders);
    EXPECT_TRUE(s.allows(home() / "k.zip"));
    EXPECT_FALSE(s.allows(home() / "Documents" / "k.zip"));
}

TEST_F(FileScope, PickedFilesAndDroppedFoldersWiden)
{
    FsScope s = scope();
    fs::path const picked = outside() / "picked.zip";
    fs::path const other = outside() / "other.zip";
    EXPECT_FALSE(s.allows(picked));
    ASSERT_TRUE(s.add_file(picked));
    EXPECT_TRUE(s.allows(picked));
    EXPECT_FALSE(s.allows(other)); // only the one file

    fs::create_directories(outside() / "dropped" / "sub");
    // Only the file URI adds anything: the https URI and the plain text are ignored.
    std::string const uris[] = { "file://" + (outside() / "dropped").string(), "https://example.invalid/x", "not a uri" };
    platform::shell::add_dropped_uris(s, uris);
    EXPECT_TRUE(s.allows(outside() / "dropped" / "sub" / "x.zip"));
    // A dropped folder grants everything below it except dot-names, which stay refused.
    EXPECT_FALSE(s.allows(outside() / "dropped" / ".hidden"));

    EXPECT_FALSE(s.add_file(fs::path("relative.zip")));
}

TEST_F(FileScope, WriteFileWritesInsideAndTouchesNothingOutside)
{
    FsScope const s = scope();
    fs::path const target = home() / "Documents" / "kelvane.zip";
    struct Case {
        char const* name;
        platform::json::Value arguments;
        // A complaint is matched as a prefix, since the path or the decoder's detail follows it.
        char const* complaint; // null: succeeds
    };
    Case const kCases[] = {
        { "outside", { { "path", (outside() / "x.zip").string() }, { "data", "aGk=" } }, "forbidden path: " },
        { "through a link", { { "path", (home() / "escape" / "x.zip").string() }, { "data", "aGk=" } }, "forbidden path: " },
        { "a dot-name", { { "path", (home() / ".bashrc").string() }, { "data", "aGk=" } }, "forbidden path: " },
        { "no path", { { "data", "aGk=" } }, "missing required key path" },
        { "no data", { { "path", target.string() } }, "missing required key data" },
        { "data not base64", { { "path", target.string() }, { "data", "a*k=" } }, "invalid `data`" },
        { "inside", { { "path", target.string() }, { "data", "UEsDBA==" } }, nullptr },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        auto written = platform::shell::write_file(s, c.arguments);
        if (!c.complaint) {
            EXPECT_TRUE(written) << written.error();
            continue;
        }
        ASSERT_FALSE(written);
        EXPECT_TRUE(written.error().starts_with(c.complaint)) << written.error();
    }
    // Only the valid case wrote a file: outside stays empty and the dot-name was never created.
    std::ifstream in(target, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, std::string("PK\x03\x04", 4));
    EXPECT_TRUE(fs::is_empty(outside()));
    EXPECT_FALSE(fs::exists(home() / ".bashrc"));
}

TEST(Base64Decode, StandardAlphabetWithPadding)
{
    struct Case {
        char const* text;
        std::optional<std::string> bytes;
    };
    // Padding is required and only allowed at the very end. Unpadded text, a pad in the middle,
    // two padded blocks, the URL-safe alphabet and whitespace all fail, while empty input decodes
    // to empty bytes.
    Case const kCases[] = {
        { "", std::string() },
        { "aGk=", std::string("hi") },
        { "aGVsbG8=", std::string("hello") },
        { "aGVsbA==", std::string("hell") },
        { "+/+/", std::string("\xfb\xff\xbf") },
        { "aGk", std::nullopt },
        { "aG=k", std::nullopt },
        { "aGk=aGk=", std::nullopt },
        { "-_-_", std::nullopt },
        { "aGk =", std::nullopt },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::base64::decode(c.text), c.bytes);
    }
}

}
