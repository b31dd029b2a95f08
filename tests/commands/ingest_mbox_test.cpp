#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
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

namespace {

enum class Field : std::uint8_t { From, To, Cc, Subject, Date, Body, MessageId };

struct FieldCase {
    char const* fixture;
    std::size_t message;
    Field field;
    std::string expected; // list fields joined by " | "
};

std::string field_text(RawEmail const& email, Field field)
{
    switch (field) {
    case Field::From: return email.from;
    case Field::To: return fmt::format("{}", fmt::join(email.to, " | "));
    case Field::Cc: return fmt::format("{}", fmt::join(email.cc, " | "));
    case Field::Subject: return email.subject;
    case Field::Date: return email.date;
    case Field::Body: return email.body;
    case Field::MessageId: return email.message_id;
    }
    return {};
}

// Each fixture imported once through the command; its records checked field by field.
void expect_fields(std::span<FieldCase const> cases)
{
    std::map<std::string, std::vector<RawEmail>> imported;
    for (auto const& c : cases) {
        SCOPED_TRACE(fmt::format("{} #{}", c.fixture, c.message));
        auto found = imported.find(c.fixture);
        if (found == imported.end()) {
            Backend backend;
            Reply reply = backend.call("ingest_mbox", path_argument(kFixtures + c.fixture));
            ASSERT_EQ(reply.kind, Reply::Kind::Ok) << reply.text;
            found = imported.emplace(c.fixture, backend.state().raw_emails.copy()).first;
        }
        ASSERT_LT(c.message, found->second.size());
        EXPECT_EQ(field_text(found->second[c.message], c.field), c.expected);
    }
}

}

// Text as real clients write it, read as its writer wrote it.
TEST(IngestMbox, MailTextAsClientsWriteIt)
{
    using enum Field;
    FieldCase const kCases[] = {
        // A last base64 group without "=" padding still gives its bytes (RFC 4648 3.2).
        { "base64-unpadded.mbox", 0, Body, "Total: 425" },
        { "base64-unpadded.mbox", 1, Body, "Total: 4250" },
        // Blanks after a quoted-printable "=" are transport padding: the break is soft.
        { "qp-soft-break-blanks.mbox", 0, Body, "The meeting moves to Thursday at ten. Caf\u00E9 after.\nHard line\nend.\n\n" },
        // Latin-1, US-ASCII and no label mean windows-1252 in bodies, encoded words and raw
        // headers; aliases name their charsets.
        { "windows-1252-labels.mbox", 0, Body, "\u201CQuoted\u201D \u2013 \u20AC5 caf\u00E9\n\n" },
        { "windows-1252-labels.mbox", 1, Body, "\u201CQuoted\u201D \u2013 \u20AC5, caf\u00E9\n\n" },
        { "windows-1252-labels.mbox", 2, Body, "It\u2019s \u20AC5\n\n" },
        { "windows-1252-labels.mbox", 3, Subject, "\u201CQuoted\u201D \u2013 \u20AC5" },
        { "windows-1252-labels.mbox", 4, Subject, "Raw \u201Cquotes\u201D \u2013 caf\u00E9" },
        { "windows-1252-labels.mbox", 4, From, "ann@example.org" },
        { "windows-1252-labels.mbox", 5, Body, "\u20AC \u201Elow\u201C\n\n" },
        { "windows-1252-labels.mbox", 6, Body, "\u3053\u3093\u306B\u3061\u306F\u2460\n\n" },
        // format=flowed: soft breaks joined, delsp blanks deleted, quote depth kept, hard
        // breaks and the signature as written.
        { "format-flowed.mbox", 0, Body,
            "Hi Bob,\n\nthe plan for the quarter is in the shared folder, and the budget follows on Monday.\n\n"
            "Best regards,\nAnn Example\n-- \nAnn Example, Sales\n\n" },
        { "format-flowed.mbox", 1, Body, "Donaudampfschifffahrtsgesellschaft is one word.\n\n" },
        { "format-flowed.mbox", 2, Body, "Agreed.\n\n> The numbers for March are final.\n>> Are they? Check twice.\nStuffed line.\n\n" },
        // Every name of the HTML standard, without ";" where it allows that.
        { "html-named-references.mbox", 0, Body,
            "\u00EAtre \u00E5 \u00BD \u2192 \u201EZitat\u201C \u2209 \u2242\u0338 & \u00A9 2025 \u00ACit; &bogus;" },
        // An encoded word labelled us-ascii holding UTF-8 reads the same alone and beside another.
        { "us-ascii-encoded-word.mbox", 0, Subject, "Caf\u00E9" },
        { "us-ascii-encoded-word.mbox", 1, Subject, "Caf\u00E9 au lait" },
        // A local part alone is an address, as local mail writes it.
        { "local-part-alone.mbox", 0, From, "MAILER-DAEMON" },
        { "local-part-alone.mbox", 0, To, "postmaster | ann@example.org" },
        { "local-part-alone.mbox", 0, Cc, "root" },
        // A blank inside a quoted local part belongs to the identifier.
        { "quoted-message-id.mbox", 0, MessageId, "\"a b\"@example.org" },
        // A leap second is a time of its own (RFC 5322 3.3, RFC 3339 5.7).
        { "leap-second.mbox", 0, Date, "2016-12-31T23:59:60Z" },
        { "leap-second.mbox", 1, Date, "2017-01-01T00:59:60+01:00" },
    };
    expect_fields(kCases);
}

// Shapes that are read right already, each with the field that must keep its reading.
TEST(IngestMbox, ReadingsThatStay)
{
    using enum Field;
    FieldCase const kCases[] = {
        // A forward's body is the forwarder's own text, wherever the attached message stands.
        { "forwards.mbox", 0, Body, "My note on the plan." },
        { "forwards.mbox", 1, Body, "See the message above." },
        { "related-with-start.mbox", 0, Body, "The root's text." },
        { "signed-and-encrypted.mbox", 0, Body, "Signed text." },
        { "signed-and-encrypted.mbox", 1, Body, "" },
        { "signed-and-encrypted.mbox", 2, Body, "S/MIME signed text." },
        // RFC 2231: a continued charset, an encoded one, an encoded file name.
        { "rfc2231-parameters.mbox", 0, Body, "Price: 5 \u20AC\n\n" },
        { "rfc2231-parameters.mbox", 1, Body, "\u041F\u0440\u0438\u0432\u0435\u0442\n\n" },
        { "rfc2231-parameters.mbox", 2, Body, "See the file." },
        { "east-asian-and-cyrillic.mbox", 0, Subject, "\u4F1A\u8B70\u306E\u4E88\u5B9A" },
        { "east-asian-and-cyrillic.mbox", 0, Body, "\u660E\u65E5\u306E\u4F1A\u8B70\u3002\n\n" },
        { "east-asian-and-cyrillic.mbox", 1, Subject, "\u4F1A\u8BAE\u8BA1\u5212\U00020000" },
        { "east-asian-and-cyrillic.mbox", 1, Body, "\u660E\u5929\u5F00\u4F1A\u3002\u20AC\n\n" },
        { "east-asian-and-cyrillic.mbox", 2, Subject, "\u6703\u8B70\u8A08\u5283" },
        { "east-asian-and-cyrillic.mbox", 2, Body, "\u660E\u5929\u958B\u6703\u3002\n\n" },
        { "east-asian-and-cyrillic.mbox", 3, Subject, "\u041F\u043B\u0430\u043D \u043D\u0430 \u043C\u0430\u0440\u0442" },
        { "east-asian-and-cyrillic.mbox", 3, Body, "\u0412\u0441\u0442\u0440\u0435\u0447\u0430 \u0437\u0430\u0432\u0442\u0440\u0430.\n\n" },
        // Three-digit years count from 1900 (RFC 5322 4.3); military zones say nothing (-0000).
        { "old-dates.mbox", 0, Date, "1997-11-21T09:55:06Z" },
        { "old-dates.mbox", 1, Date, "2003-01-01T12:00:00-05:00" },
        { "old-dates.mbox", 2, Date, "1997-11-21T09:55:06Z" },
        { "old-dates.mbox", 3, Date, "1997-11-21T09:55:06-05:00" },
        { "old-dates.mbox", 4, Date, "1997-11-21T09:55:06Z" },
        // Comments and folding white space wherever RFC 5322 allows them.
        { "comments-and-cfws.mbox", 0, From, "ann@example.org" },
        { "comments-and-cfws.mbox", 0, To, "bob@example.org | carol@example.org" },
        { "comments-and-cfws.mbox", 0, Date, "1997-11-21T09:55:06-06:00" },
        { "comments-and-cfws.mbox", 0, MessageId, "c1@example.org" },
        // mboxrd's ">From " escapes stay as written (no unquoting).
        { "mboxrd-escapes.mbox", 0, Body, "First line.\n>From the start.\n>>From the quote.\nFrom the body after text.\n\n" },
    };
    expect_fields(kCases);
}
