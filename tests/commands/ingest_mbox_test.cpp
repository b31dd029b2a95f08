#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/json.hpp"
#include "support/harness.hpp"

using app::Reply;
using pipeline::RawEmail;
using testing_support::Backend;

namespace {

std::string const kFixtures = VESTRIEL_SOURCE_DIR "/tests/fixtures/mbox/";

std::string path_argument(std::string const& path)
{
    return "{\"path\":" + platform::json::quote(path) + "}";
}

// A folder of its own under the build tree, removed at the end.
struct TempDir {
    TempDir()
    {
        std::string pattern = VESTRIEL_BINARY_DIR "/ingest-mbox-XXXXXX";
        path = mkdtemp(pattern.data());
    }
    ~TempDir()
    {
        if (socket_fd >= 0)
            ::close(socket_fd);
        std::filesystem::remove_all(path);
    }
    std::string file(std::string const& name, std::string_view content) const
    {
        auto file_path = path / name;
        std::ofstream(file_path, std::ios::binary) << content;
        return file_path.string();
    }
    std::string link(std::string const& name, std::filesystem::path const& target) const
    {
        std::filesystem::create_symlink(target, path / name);
        return (path / name).string();
    }
    std::string fifo(std::string const& name) const
    {
        auto file_path = (path / name).string();
        EXPECT_EQ(::mkfifo(file_path.c_str(), 0600), 0);
        return file_path;
    }
    // A bound UNIX socket, kept open while the folder lives.
    std::string socket(std::string const& name)
    {
        auto file_path = (path / name).string();
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        EXPECT_LT(file_path.size(), sizeof address.sun_path);
        file_path.copy(address.sun_path, sizeof address.sun_path - 1);
        socket_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_EQ(::bind(socket_fd, reinterpret_cast<sockaddr const*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(socket_fd, 1), 0);
        return file_path;
    }
    std::filesystem::path path;
    int socket_fd = -1;
};

void fill_some_slots(app::AppState& state)
{
    state.raw_emails.replace({ { "old", "f", {}, {}, "s", "", "b", "m" } });
    state.scrubbed_emails.replace({ { "s", "old", "", {}, {}, "", "", "", {}, true } });
    state.embeddings.replace({ { 0.5f } });
    state.cluster_names.replace({ "theme" });
}

void expect_unchanged(app::AppState& state)
{
    ASSERT_EQ(state.raw_emails.copy().size(), 1u);
    EXPECT_EQ(state.raw_emails.copy()[0].id, "old");
    EXPECT_EQ(state.scrubbed_emails.copy().size(), 1u);
    EXPECT_EQ(state.embeddings.copy().size(), 1u);
    EXPECT_EQ(state.cluster_names.copy().size(), 1u);
}

void expect_reset(app::AppState& state)
{
    EXPECT_TRUE(state.scrubbed_emails.copy().empty());
    EXPECT_TRUE(state.embeddings.copy().empty());
    EXPECT_TRUE(state.cluster_names.copy().empty());
}

}

TEST(IngestMbox, StoresAndRepliesWithTheRecords)
{
    Backend backend;
    fill_some_slots(backend.state());
    Reply reply = backend.call("ingest_mbox", path_argument(kFixtures + "sent.mbox"));
    ASSERT_EQ(reply.kind, Reply::Kind::Ok) << reply.text;
    auto value = platform::json::parse_strict(reply.text);
    ASSERT_TRUE(value);
    auto replied = pipeline::read_raw_emails(*value);
    ASSERT_TRUE(replied);
    ASSERT_EQ(replied->size(), 3u);
    EXPECT_EQ((*replied)[0].subject, "Quarterly plan");
    EXPECT_EQ((*replied)[1].subject, "Caf\u00E9 r\u00E9sum\u00E9"); // an 8-bit message does not fail the import
    EXPECT_EQ(backend.state().raw_emails.copy(), *replied);
    expect_reset(backend.state());
}

TEST(IngestMbox, FilesThatCannotBeReadChangeNothing)
{
    TempDir dir;
    struct Case {
        char const* name;
        std::string path;
        char const* error;
    };
    Case const kCases[] = {
        { "missing file", (dir.path / "absent.mbox").string(), "IO error: No such file or directory" },
        { "empty path", "", "IO error: No such file or directory" },
        { "directory", dir.path.string(), "IO error: Is a directory" },
        { "link to a directory", dir.link("folder-link", dir.path), "IO error: Is a directory" },
        // Devices and FIFOs may never end: they are refused before any read.
        { "endless device", "/dev/zero", "IO error: Not a regular file" },
        { "random device", "/dev/urandom", "IO error: Not a regular file" },
        { "link to a device", dir.link("zero-link", "/dev/zero"), "IO error: Not a regular file" },
        { "FIFO without a writer", dir.fifo("pipe"), "IO error: Not a regular file" },
        { "socket", dir.socket("listening.sock"), "IO error: No such device or address" },
        // Cut at the NUL, the path would name the earlier, readable file.
        { "NUL in the path", dir.file("sent.mbox", "From a\nSubject: x\n\ny\n") + std::string("\0.old", 5),
            "IO error: Path contains a NUL character" },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        Backend backend;
        fill_some_slots(backend.state());
        EXPECT_EQ(backend.call("ingest_mbox", path_argument(c.path)), (Reply { Reply::Kind::Error, c.error }));
        expect_unchanged(backend.state());
    }
}

TEST(IngestMbox, UnreadableFileIsAPermissionError)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    TempDir dir;
    std::string path = dir.file("locked.mbox", "From a\nSubject: x\n\ny\n");
    std::filesystem::permissions(path, std::filesystem::perms::none);
    Backend backend;
    fill_some_slots(backend.state());
    EXPECT_EQ(backend.call("ingest_mbox", path_argument(path)), (Reply { Reply::Kind::Error, "IO error: Permission denied" }));
    expect_unchanged(backend.state());
}

TEST(IngestMbox, EmptyOrAllRejectedStillEndsTheIntake)
{
    TempDir dir;
    struct Case {
        char const* name;
        std::string_view content;
    };
    constexpr Case kCases[] = {
        { "empty file", "" },
        { "blank lines", "\n \n\r\n" },
        { "every message rejected", "From a\nnot a header\n\nFrom b\n\n" },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        Backend backend;
        fill_some_slots(backend.state());
        EXPECT_EQ(backend.call("ingest_mbox", path_argument(dir.file("f.mbox", c.content))), (Reply { Reply::Kind::Ok, "[]" }));
        EXPECT_TRUE(backend.state().raw_emails.copy().empty());
        expect_reset(backend.state());
    }
}

// Mail of odd shapes from other mail libraries' test suites: each fixture holds the shape that a
// reading got wrong, and the field that must keep the message's own text.
TEST(IngestMbox, OddShapesKeepTheirText)
{
    struct Case {
        char const* fixture;
        std::size_t message;
        std::string RawEmail::*field;
        std::string expected;
    };
    Case const kCases[] = {
        // A boundary with ":" right after a part's headers ends the part, as a header line would not.
        { "colon-boundary.mbox", 0, &RawEmail::body, "The text after the picture." },
        { "colon-boundary.mbox", 1, &RawEmail::body, "" }, // the empty first part is the text
        // A text line in the header block, then the parts (or a repeated Content-Type): the
        // multipart's first text part is the body, not its raw source.
        { "interrupted-headers.mbox", 0, &RawEmail::body, "plain body" },
        { "interrupted-headers.mbox", 1, &RawEmail::body, "plain body" },
        // A Content-Type without a subtype is unreadable, and so plain text in its charset.
        { "type-without-subtype.mbox", 0, &RawEmail::body, "The message text.\n\n" },
        { "type-without-subtype.mbox", 1, &RawEmail::body, "Caf\u00E9.\n" },
        // A zone without the first digit of its hour is read as such; another length is no
        // zone, and the date stays empty rather than turning into UTC.
        { "short-zone.mbox", 0, &RawEmail::date, "1995-08-21T13:30:57-06:00" },
        { "short-zone.mbox", 1, &RawEmail::date, "" },
        // Comments and folding white space inside the brackets are not part of the identifier.
        { "message-id-comment.mbox", 0, &RawEmail::message_id, "1234@local.machine.example" },
        // A line of 3,973 bytes whose tail "--b1" begins at byte 4,096, in a message read by GMime.
        { "long-line.mbox", 0, &RawEmail::body, std::string(3969, 'x') + "--b1\nsecond line" },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(fmt::format("{} #{}", c.fixture, c.message));
        Backend backend;
        Reply reply = backend.call("ingest_mbox", path_argument(kFixtures + c.fixture));
        ASSERT_EQ(reply.kind, Reply::Kind::Ok) << reply.text;
        auto stored = backend.state().raw_emails.copy();
        ASSERT_LT(c.message, stored.size());
        EXPECT_EQ(stored[c.message].*c.field, c.expected);
    }
}

// Lines of 3,970 to 8,100 bytes that end in a tail like a boundary line, placed so that the tail
// begins where one of GMime's 4,096-byte reads ends, in messages that GMime reads (the blank
// before a colon keeps them from the outline reader).
TEST(IngestMbox, LongLinesEndingLikeABoundaryStayWhole)
{
    std::string const head = "From: ann@example.org\nSubject : long\nContent-Type: multipart/alternative; boundary=\"b1\"\n"
                             "X-Pad: ";
    std::string const part_head = "\n\n--b1\nContent-Type: text/plain\n\n";
    char const* const kTails[] = { "--b1", "--b1--", "--b1 \t", "---b1" };
    std::string file;
    std::vector<std::string> lines;
    for (std::size_t length = 3970, i = 0; length <= 8100; length += 10, ++i) {
        std::string_view tail = kTails[i % std::size(kTails)];
        std::size_t tail_at = head.size() + part_head.size() + length - tail.size();
        // The padding moves the tail onto the next multiple of 4,096.
        std::size_t pad = (4096 - tail_at % 4096) % 4096;
        std::string line = std::string(length - tail.size(), 'x') + std::string(tail);
        file += "From ann@example.org Mon Apr  7 09:00:00 2025\n" + head + std::string(pad, 'p') + part_head + line
            + "\nsecond line\n--b1\nContent-Type: text/html\n\n<p>html</p>\n--b1--\n\n";
        lines.push_back(line);
    }
    TempDir dir;
    Backend backend;
    Reply reply = backend.call("ingest_mbox", path_argument(dir.file("long.mbox", file)));
    ASSERT_EQ(reply.kind, Reply::Kind::Ok) << reply.text.substr(0, 200);
    auto stored = backend.state().raw_emails.copy();
    ASSERT_EQ(stored.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].size());
        EXPECT_EQ(stored[i].body, lines[i] + "\nsecond line");
    }
}
