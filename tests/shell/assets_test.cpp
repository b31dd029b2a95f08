/*
 * Tests how the shell serves its embedded page files. A fixture builds an asset table of
 * Brotli-compressed entries, and lookups are checked for the decompressed body and the content
 * type. Unknown routes, corrupt entries and malformed escapes all fall back to the index page.
 * Further tests cover typing by extension, strict decompression and the table generated at build
 * time. The embed tool is run as a subprocess against a temporary folder, and it must refuse any
 * set of files but the page's three.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/shell/assets.hpp"

namespace {

using platform::shell::AssetTable;

// Compresses at quality 5 in text mode into a buffer of the encoder's worst-case size, then
// shrinks it to the size the encoder writes back through the in-out size argument.
std::vector<std::uint8_t> brotli(std::string const& text)
{
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
    std::vector<std::uint8_t> out(size);
    // A failed compression is reported, but the buffer is still returned.
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
        reinterpret_cast<std::uint8_t const*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

// A table shaped like the real one, plus entries for the fallbacks and a corrupt file.
class AssetLookup : public testing::Test {
protected:
    // Each entry's bytes are pushed into m_storage before the entry is added. When the outer
    // vector grows it moves the inner vectors, which keeps their heap buffers, so earlier spans
    // keep pointing at live data.
    AssetLookup()
    {
        add("/index.html", "<!doctype html><div id=\"root\"></div>");
        add("/assets/index-xjnE8ba5.js", "console.log(1)");
        add("/assets/index-CxB2bpjB.css", ":root{--color-primary:#b8c98a}");
        // The space in this name is reached in the cases through its %20 escape.
        add("/assets/my file.css", "a{}");
        add("/guide.html", "guide page");
        add("/docs/index.html", "docs page");
        m_storage.push_back({ 0x1b, 0x20, 0x00, 0xf8, 0xff }); // not a whole Brotli stream
        // This entry is added directly, without brotli(), so decompressing it fails and lookup has
        // to fall back.
        m_table.entries.push_back({ "/broken.js", m_storage.back() });
    }

    void add(std::string_view path, std::string const& text)
    {
        m_storage.push_back(brotli(text));
        m_table.entries.push_back({ path, m_storage.back() });
    }

    std::vector<std::vector<std::uint8_t>> m_storage; // entries keep spans into these buffers
    AssetTable m_table;
};

TEST_F(AssetLookup, AnswersEveryPathWithAFileAndItsType)
{
    struct Case {
        char const* name;
        char const* path;
        char const* body;
        char const* type;
    };
    // Every case expects some file. Paths with no entry of their own, including the empty path and
    // "/", get the index page as text/html. "%zz" is not a valid escape, so that path is kept
    // literally, matches no entry and also falls back.
    constexpr Case kCases[] = {
        { "empty path", "", "<!doctype html><div id=\"root\"></div>", "text/html" },
        { "root", "/", "<!doctype html><div id=\"root\"></div>", "text/html" },
        { "a route of the UI", "/connect", "<!doctype html><div id=\"root\"></div>", "text/html" },
        { "a route after a reload", "/review", "<!doctype html><div id=\"root\"></div>", "text/html" },
        { "the script", "/assets/index-xjnE8ba5.js", "console.log(1)", "text/javascript" },
        { "the style sheet", "/assets/index-CxB2bpjB.css", ":root{--color-primary:#b8c98a}", "text/css" },
        { "without the leading slash", "assets/index-CxB2bpjB.css", ":root{--color-primary:#b8c98a}", "text/css" },
        { "percent-encoded name", "/assets/my%20file.css", "a{}", "text/css" },
        { "with .html appended", "/guide", "guide page", "text/html" },
        { "with /index.html appended", "/docs", "docs page", "text/html" },
        { "a corrupt entry falls back", "/broken.js", "<!doctype html><div id=\"root\"></div>", "text/html" },
        { "a malformed escape stays", "/assets/%zz.css", "<!doctype html><div id=\"root\"></div>", "text/html" },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        // ASSERT_TRUE stops at the first case for which lookup returns nothing.
        auto asset = platform::shell::lookup(m_table, c.path);
        ASSERT_TRUE(asset);
        EXPECT_EQ(asset->bytes, c.body);
        EXPECT_EQ(asset->content_type, c.type);
    }
}

TEST_F(AssetLookup, NothingWithoutAPageToFallBackTo)
{
    // A table with no entries has no index page to fall back to, so even the root yields nothing.
    AssetTable empty;
    EXPECT_FALSE(platform::shell::lookup(empty, "/"));
}

TEST(AssetContentType, ByExtension)
{
    struct Case {
        char const* path;
        char const* type;
    };
    // Only an extension on the last path segment counts. "/html" has no dot, and "/a.css/b" has
    // its dot in a directory, so both get the generic binary type.
    constexpr Case kCases[] = {
        { "/index.html", "text/html" },
        { "/assets/index-xjnE8ba5.js", "text/javascript" },
        { "/assets/index-CxB2bpjB.css", "text/css" },
        { "/a.json", "application/json" },
        { "/a.svg", "image/svg+xml" },
        { "/html", "application/octet-stream" },
        { "/a.css/b", "application/octet-stream" },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(platform::shell::content_type_for(c.path), c.type);
    }
}

TEST(AssetDecompress, RejectsTruncatedAndTrailingBytes)
{
    auto whole = brotli(std::string(5000, 'x'));
    EXPECT_EQ(platform::shell::decompress(whole), std::string(5000, 'x'));
    // Dropping the last two bytes leaves the stream incomplete.
    std::vector<std::uint8_t> truncated(whole.begin(), whole.end() - 2);
    EXPECT_FALSE(platform::shell::decompress(truncated));
    auto trailing = whole;
    // One byte after a complete stream must also be refused, so decompress has to check that all
    // of its input was used.
    trailing.push_back(0);
    EXPECT_FALSE(platform::shell::decompress(trailing));
}

// The table the build generated from the UI.
TEST(EmbeddedAssets, HoldsThePageItsScriptAndItsStyleSheet)
{
    // The page must refer to the script and style sheet by the same hashed names the embed tool
    // tests expect.
    AssetTable table = platform::shell::embedded_assets();
    ASSERT_EQ(table.entries.size(), 3u);
    auto page = platform::shell::lookup(table, "/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->content_type, "text/html");
    EXPECT_NE(page->bytes.find("<title>Vestriel</title>"), std::string::npos);
    EXPECT_NE(page->bytes.find("/assets/index-xjnE8ba5.js"), std::string::npos);
    EXPECT_NE(page->bytes.find("/assets/index-CxB2bpjB.css"), std::string::npos);
    EXPECT_NE(page->bytes.find("id=\"root\""), std::string::npos);
    auto sheet = platform::shell::lookup(table, "/assets/index-CxB2bpjB.css");
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->content_type, "text/css");
    // A sample of custom properties and class names that the built style sheet must contain.
    for (auto property : { "--color-primary", "--color-navy", "--color-sage-dim", ".card", ".pii-highlight", ".animate-spin" }) {
        SCOPED_TRACE(property);
        EXPECT_NE(sheet->bytes.find(property), std::string::npos);
    }
}

// The embed tool takes exactly the three files of the page and nothing else.
class EmbedTool : public testing::Test {
protected:
    EmbedTool()
    {
        // The process id and test name in the folder name keep concurrent runs and tests apart.
        // remove_all clears whatever an earlier run left behind.
        m_dir = std::filesystem::temp_directory_path() / ("vestriel-embed-" + std::to_string(::getpid()) + "-"
            + testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir / "dist" / "assets");
    }
    // The folder is removed even when a test fails.
    ~EmbedTool() override { std::filesystem::remove_all(m_dir); }

    void write(std::string const& name, std::string const& text)
    {
        // Creating the parent first lets names such as "assets/x.js" be written into subfolders.
        std::filesystem::create_directories((m_dir / "dist" / name).parent_path());
        // The temporary stream is flushed and closed at the end of the statement, before embed()
        // runs.
        std::ofstream(m_dir / "dist" / name) << text;
    }

    // Exit status and standard error of one run.
    std::pair<int, std::string> embed()
    {
        auto const err = m_dir / "stderr.txt";
        // Both paths are single-quoted for the shell, and standard error is redirected into a file
        // so the complaint can be read afterwards.
        std::string const command = std::string(VESTRIEL_BINARY_DIR) + "/embed_assets '" + (m_dir / "dist").string()
            + "' '" + (m_dir / "table.cpp").string() + "' 2>'" + err.string() + "'";
        int status = std::system(command.c_str());
        std::ifstream in(err);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Status is -1 when the tool did not exit normally, for instance when a signal killed it.
        return { WIFEXITED(status) ? WEXITSTATUS(status) : -1, text };
    }

    std::filesystem::path m_dir;
};

TEST_F(EmbedTool, RefusesAnyOtherSetOfFiles)
{
    struct Case {
        char const* name;
        std::vector<std::string> files;
        char const* complaint;
    };
    // Per the expected texts, unexpected files are listed before missing ones, joined by "; ".
    // Several missing names appear in sorted order, joined by ", ".
    Case const kCases[] = {
        { "a file too many", { "index.html", "assets/index-xjnE8ba5.js", "assets/index-CxB2bpjB.css", "assets/logo.svg" },
            "unexpected: assets/logo.svg" },
        { "the style sheet missing", { "index.html", "assets/index-xjnE8ba5.js" }, "missing: assets/index-CxB2bpjB.css" },
        { "a script of another build", { "index.html", "assets/index-AAAAAAAA.js", "assets/index-CxB2bpjB.css" },
            "unexpected: assets/index-AAAAAAAA.js; missing: assets/index-xjnE8ba5.js" },
        { "an empty folder", {}, "missing: assets/index-CxB2bpjB.css, assets/index-xjnE8ba5.js, index.html" },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        // Every case starts from an empty dist folder, so files from an earlier case cannot leak
        // in.
        std::filesystem::remove_all(m_dir / "dist");
        std::filesystem::create_directories(m_dir / "dist");
        for (auto const& file : c.files)
            write(file, "x");
        auto [status, error] = embed();
        EXPECT_NE(status, 0);
        EXPECT_NE(error.find(c.complaint), std::string::npos) << error;
        // A refused run must leave no table file behind.
        EXPECT_FALSE(std::filesystem::exists(m_dir / "table.cpp"));
    }
}

// Minimal contents are enough; the table must name each file by its path with a leading slash.
TEST_F(EmbedTool, WritesTheTableForTheThreeFiles)
{
    write("index.html", "<!doctype html>");
    write("assets/index-xjnE8ba5.js", "export {}");
    write("assets/index-CxB2bpjB.css", "body{}");
    auto [status, error] = embed();
    EXPECT_EQ(status, 0) << error;
    std::ifstream in(m_dir / "table.cpp");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"/assets/index-CxB2bpjB.css\""), std::string::npos);
}

}
