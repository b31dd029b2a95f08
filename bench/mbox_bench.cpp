// mbox import speed on a generated 100 MB mbox with realistic MIME (quoted-printable and
// base64 text, multipart/alternative, attachments). What is compared, in one run with the cases
// interleaved and the median of each:
//   - the baseline: a GMime program that extracts the same fields as ours from every message of
//     GMime's own mbox reader (first From address, To and Cc addresses, subject, date,
//     Message-ID, the first text body converted to UTF-8 by GMime);
//   - parse_mbox: our cut rule and records, in process;
//   - ingest_mbox as the user waits for it: from the request written to vestriel-cmd to the
//     last byte of its reply read back (records moved into the state, the reply written);
//   - the JSON writer on the records' reply, against nlohmann::json's dump of the same values.
// Afterwards: MB/s and ratios, and the peak resident memory of vestriel-cmd running ingest_mbox
// and then scrub_emails, against the file's size: on that mbox and on a plain-text one of the
// same size (many small messages of one text part, no attachments, where the records are
// nearly the whole file), runs alternating, medians.
//   VESTRIEL_BENCH_MB: file size in MB (default 100)
//   VESTRIEL_BENCH_KEEP: set to keep the generated file; VESTRIEL_BENCH_FILE: use that file instead

#include <gmime/gmime.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "median_times.hpp"

#include "pipeline/mbox.hpp"
#include "pipeline/mime/message.hpp"
#include "platform/json_writer.hpp"
#include "platform/base64.hpp"
#include "timing.hpp"

namespace {

// Some entries hold multi-byte UTF-8 so that quoted_printable has bytes of 128 or more to escape.
// One literal is split in two because a following hex-digit letter would otherwise be read as part
// of the preceding \x escape.
constexpr char const* kWords[] = { "project", "meeting", "quarterly", "budget", "review", "the", "and", "we",
    "will", "send", "caf\xc3\xa9", "r\xc3\xa9sum\xc3\xa9", "Stra\xc3\x9f" "e", "deadline", "proposal", "client",
    "schedule", "thanks", "please", "update", "invoice", "draft", "attached", "Monday", "offsite", "numbers" };

// Generator produces synthetic mbox text. Its random engine starts from a fixed seed, so a new
// Generator yields the same messages for the same sequence of calls. input() and plain_input()
// each build a fresh one.
class Generator {
public:
    // Words are appended until at least `bytes` characters exist. The result can overshoot by one
    // word plus its break, and it always ends in '\n'. The line count includes the following
    // space; once it passes 66, a line break is written, one time in nine as a blank line.
    std::string words(std::size_t bytes)
    {
        std::string text;
        std::size_t line = 0;
        while (text.size() < bytes) {
            std::string_view word = kWords[m_random() % std::size(kWords)];
            text += word;
            line += word.size() + 1;
            if (line > 66) {
                text += m_random() % 9 == 0 ? "\n\n" : "\n";
                // About one line break in 40 is followed by a quoted ">From" line.
                if (m_random() % 40 == 0)
                    text += ">From the notes of the last call:\n"; // escaped as mail programs write it
                line = 0;
            } else {
                text += ' ';
            }
        }
        text += '\n';
        return text;
    }

    // Only bytes of 128 or more and '=' are escaped, so '=' becomes "=3D". A soft break "=\n" goes
    // before any piece that would push the line past 75 characters, so an escape is never split.
    // Real newlines pass through and reset the count.
    std::string quoted_printable(std::string_view text)
    {
        std::string out;
        std::size_t line = 0;
        for (char c : text) {
            auto byte = static_cast<unsigned char>(c);
            if (c == '\n') {
                out += '\n';
                line = 0;
                continue;
            }
            std::string piece = (byte >= 128 || c == '=') ? fmt::format("={:02X}", byte) : std::string(1, c);
            if (line + piece.size() > 75) {
                out += "=\n";
                line = 0;
            }
            out += piece;
            line += piece.size();
        }
        return out;
    }

    // The encoded text is cut into lines of 76 characters, each ending in '\n'. The last line may
    // be shorter.
    std::string base64(std::string_view data)
    {
        std::string encoded = platform::base64::encode(data);
        std::string out;
        for (std::size_t i = 0; i < encoded.size(); i += 76) {
            out += encoded.substr(i, 76);
            out += '\n';
        }
        return out;
    }

    std::string binary(std::size_t bytes)
    {
        // Each byte is the low 8 bits of one draw, which gives incompressible attachment bytes.
        std::string data(bytes, '\0');
        for (auto& c : data)
            c = static_cast<char>(m_random());
        return data;
    }

    // A plain-text message: the same headers, a body of some kilobytes, nothing attached.
    std::string plain_message(std::size_t index)
    {
        // The "From " separator line starts each message. Senders cycle through 17 values and
        // recipients through 31.
        std::string text = fmt::format("From sender{}@example.org Tue Apr  1 09:05:03 2025\n", index % 17);
        text += fmt::format("From: Sender {} <sender{}@example.org>\n", index % 17, index % 17);
        text += fmt::format("To: Person One <one{}@example.org>, two@example.com\n", index % 31);
        text += fmt::format("Subject: Re: project update {}\n", index);
        text += fmt::format("Date: Tue, {} Apr 2025 09:{:02}:03 +0200\n", 1 + index % 28, index % 60);
        text += fmt::format("Message-ID: <plain-{}@example.org>\nMIME-Version: 1.0\n", index);
        // A single 8-bit text part with a body of 1,000 to 10,999 bytes makes the records nearly
        // the whole file.
        text += "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n";
        text += words(1000 + m_random() % 10000);
        text += '\n';
        return text;
    }

    // The index selects the shape. Indices 0 and 1 mod 5 are quoted-printable text/plain. Indices
    // 2 and 3 are multipart/alternative with quoted-printable plain text and base64 HTML. Index 4
    // adds a base64 PDF attachment of 8,000 to 31,999 random bytes inside multipart/mixed. For
    // example, index 15 gets the group line (15 % 3 == 0), no Cc, and the encoded subject with a
    // single text part.
    std::string message(std::size_t index)
    {
        std::string text = fmt::format("From sender{}@example.org Tue Apr  1 09:05:03 2025\n", index % 17);
        text += fmt::format("From: Sender {} <sender{}@example.org>\n", index % 17, index % 17);
        text += fmt::format("To: Person One <one{}@example.org>, two@example.com", index % 31);
        if (index % 3 == 0)
            text += ",\n Team: three@example.net, \"Four, F.\" <four@example.net>;";
        text += '\n';
        if (index % 4 == 0)
            text += "Cc: =?UTF-8?Q?J=C3=B6rg_M=C3=BCller?= <joerg@example.de>\n";
        text += index % 5 == 0 ? "Subject: =?UTF-8?B?UXVhcnRhbHNiZXJpY2h0IMO8YmVyIGRpZSBaYWhsZW4=?=\n"
                               : fmt::format("Subject: Re: project update {}\n", index);
        text += fmt::format("Date: Tue, {} Apr 2025 09:{:02}:03 +0200\n", 1 + index % 28, index % 60);
        text += fmt::format("Message-ID: <msg-{}@example.org>\nMIME-Version: 1.0\n", index);
        std::string body = words(800 + m_random() % 3000);
        // The HTML part carries the same words, so both parsers have a plain and an HTML
        // alternative to choose between.
        std::string html = "<html><body><p>" + body + "</p></body></html>\n";
        switch (index % 5) {
        case 0:
        case 1:
            text += "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n";
            text += quoted_printable(body);
            break;
        case 2:
        case 3:
            text += "Content-Type: multipart/alternative; boundary=\"alt\"\n\n--alt\n"
                    "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n";
            text += quoted_printable(body);
            text += "--alt\nContent-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: base64\n\n";
            text += base64(html);
            text += "--alt--\n";
            break;
        default:
            text += "Content-Type: multipart/mixed; boundary=\"mix\"\n\n--mix\n"
                    "Content-Type: multipart/alternative; boundary=\"alt\"\n\n--alt\n"
                    "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n";
            text += quoted_printable(body);
            text += "--alt\nContent-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: base64\n\n";
            text += base64(html);
            text += "--alt--\n--mix\nContent-Type: application/pdf; name=\"report.pdf\"\n"
                    "Content-Disposition: attachment; filename=\"report.pdf\"\nContent-Transfer-Encoding: base64\n\n";
            text += base64(binary(8000 + m_random() % 24000));
            text += "--mix--\n";
        }
        // A blank line before the next "From " separator.
        text += '\n';
        return text;
    }

private:
    std::mt19937_64 m_random { 20250401 };
};

struct Input {
    // The path, size and message count of one test mbox.
    std::string path;
    std::size_t bytes = 0;
    std::size_t messages = 0;
};

// Gives the size in decimal megabytes. "20" gives 20,000,000 bytes. A value that is not a number,
// or is 0, parses to 0 and is raised to 1.
std::size_t target_bytes()
{
    std::size_t target = 100;
    if (char const* mb = std::getenv("VESTRIEL_BENCH_MB"))
        target = std::max<std::size_t>(1, std::strtoul(mb, nullptr, 10));
    return target * 1000 * 1000;
}

// Built once, on the first call. A file given by VESTRIEL_BENCH_FILE is measured on disk and its
// messages counted with split_mbox. Otherwise whole messages are written until the size reaches
// the target, so the file ends on a message boundary and overshoots by less than one message. The
// pid in the name keeps concurrent runs apart.
Input const& input()
{
    static Input const made = [] {
        std::size_t target = target_bytes();
        Input in;
        if (char const* given = std::getenv("VESTRIEL_BENCH_FILE")) {
            in.path = given;
            in.bytes = std::filesystem::file_size(in.path);
            in.messages = pipeline::split_mbox(*pipeline::read_mbox_file(in.path)).size();
            return in;
        }
        in.path = (std::filesystem::temp_directory_path() / fmt::format("vestriel-bench-{}.mbox", getpid())).string();
        std::ofstream out(in.path, std::ios::binary);
        Generator generator;
        while (in.bytes < target) {
            std::string message = generator.message(in.messages++);
            out << message;
            in.bytes += message.size();
        }
        return in;
    }();
    return made;
}

// Uses the same size target but plain messages and a file of its own. It is made even when
// VESTRIEL_BENCH_FILE supplies the main file, and only when main first calls it, after the timed
// cases.
Input const& plain_input()
{
    static Input const made = [] {
        Input in;
        in.path = (std::filesystem::temp_directory_path() / fmt::format("vestriel-bench-plain-{}.mbox", getpid())).string();
        std::ofstream out(in.path, std::ios::binary);
        Generator generator;
        while (in.bytes < target_bytes()) {
            std::string message = generator.plain_message(in.messages++);
            out << message;
            in.bytes += message.size();
        }
        return in;
    }();
    return made;
}

// The whole file is read into memory. The run exits on a read error, since no case can go on
// without it.
std::string load()
{
    auto bytes = pipeline::read_mbox_file(input().path);
    if (!bytes) {
        fmt::print(stderr, "cannot read {}: {}\n", input().path, bytes.error());
        std::exit(1);
    }
    return std::move(*bytes);
}

// ParseMbox sets this and IngestThroughCmd reports it as items. This relies on ParseMbox running
// first; otherwise the item count is zero.
std::size_t g_messages = 0;
// Holds the byte size of the last ingest_mbox reply.
std::size_t g_reply_bytes = 0;

// Bytes are the input file size, and items are the given count, each times the iterations. With
// Iterations(1), these are one pass's totals.
void finish(benchmark::State& state, std::size_t messages)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input().bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * messages));
}

// The import as the command runs it: the cut rule, each message parsed and mapped.
void ParseMbox(benchmark::State& state)
{
    // The file is loaded before the loop, so only parse_mbox is timed.
    std::string file = load();
    std::size_t messages = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto emails = pipeline::parse_mbox(file);
        // Under UseManualTime, only this measured span counts as the iteration's time.
        state.SetIterationTime(bench::seconds_since(start));
        messages = emails.size();
        benchmark::DoNotOptimize(emails.data());
    }
    g_messages = messages;
    finish(state, messages);
}

std::string address_of(InternetAddress* entry)
{
    // Null entries and entries that are not mailboxes give an empty string. Only the bare address
    // is kept, without the display name.
    if (!entry || !INTERNET_ADDRESS_IS_MAILBOX(entry))
        return {};
    char const* address = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(entry));
    return address ? address : "";
}

std::vector<std::string> addresses_of(InternetAddressList* list)
{
    std::vector<std::string> texts;
    // A null list counts as empty.
    int count = list ? internet_address_list_length(list) : 0;
    for (int i = 0; i < count; ++i) {
        InternetAddress* entry = internet_address_list_get_address(list, i);
        // Group members are added in place through recursion, so a To header with a group yields
        // the same flat list as our records. Empty addresses are dropped.
        if (INTERNET_ADDRESS_IS_GROUP(entry)) {
            InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(entry));
            for (auto& member : addresses_of(members))
                texts.push_back(std::move(member));
        } else if (auto text = address_of(entry); !text.empty()) {
            texts.push_back(std::move(text));
        }
    }
    return texts;
}

// The first text/plain part that is not an attachment, else the first text/html one.
GMimeTextPart* first_text_part(GMimeMessage* message)
{
    // An HTML part is remembered as a fallback, and the walk goes on in case a plain part comes
    // later.
    GMimeTextPart* html = nullptr;
    GMimePartIter* iter = g_mime_part_iter_new(GMIME_OBJECT(message));
    GMimeTextPart* found = nullptr;
    if (g_mime_part_iter_is_valid(iter)) {
        do {
            GMimeObject* part = g_mime_part_iter_get_current(iter);
            // Inside do-while, continue jumps to the condition, so the iterator still advances.
            if (!GMIME_IS_TEXT_PART(part))
                continue;
            GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(part);
            if (disposition && g_mime_content_disposition_is_attachment(disposition))
                continue;
            GMimeContentType* type = g_mime_object_get_content_type(part);
            if (g_mime_content_type_is_type(type, "text", "plain")) {
                found = GMIME_TEXT_PART(part);
                break;
            }
            if (!html && g_mime_content_type_is_type(type, "text", "html"))
                html = GMIME_TEXT_PART(part);
        } while (g_mime_part_iter_next(iter));
    }
    // The iterator is freed on every path. The returned part belongs to the message.
    g_mime_part_iter_free(iter);
    return found ? found : html;
}

// The fields our records hold, taken with GMime's own facilities.
struct GMimeFields {
    std::string from;
    std::vector<std::string> to;
    std::vector<std::string> cc;
    std::string subject;
    std::string date;
    std::string message_id;
    std::string body;
};

GMimeFields fields_of(GMimeMessage* message)
{
    GMimeFields fields;
    InternetAddressList* from = g_mime_message_get_from(message);
    // Only the first From address is taken.
    if (from && internet_address_list_length(from) > 0)
        fields.from = address_of(internet_address_list_get_address(from, 0));
    fields.to = addresses_of(g_mime_message_get_to(message));
    fields.cc = addresses_of(g_mime_message_get_cc(message));
    if (char const* subject = g_mime_message_get_subject(message))
        fields.subject = subject;
    if (GDateTime* date = g_mime_message_get_date(message)) {
        // The date is formatted as ISO 8601 by GLib, and the string GLib allocates is freed after
        // copying.
        gchar* text = g_date_time_format_iso8601(date);
        fields.date = text ? text : "";
        g_free(text);
    }
    if (char const* id = g_mime_message_get_message_id(message))
        fields.message_id = id;
    if (GMimeTextPart* part = first_text_part(message)) {
        gchar* text = g_mime_text_part_get_text(part); // decoded, converted to UTF-8
        fields.body = text ? text : "";
        g_free(text);
    }
    return fields;
}

// The baseline: GMime's own mbox reader, and the same fields as ours from every message.
void GMimeSameFields(benchmark::State& state)
{
    std::string file = load();
    pipeline::MimeParser warm_up; // initialises GMime
    std::size_t messages = 0;
    // The stream's copy of the file is made before the clock starts, as parse_mbox gets the
    // file in memory too.
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(file.data(), file.size());
    // Each repetition parses the same in-memory stream from the start.
    for (auto _ : state) {
        // The previous pass left the stream at its end, so it is rewound before the clock starts.
        g_mime_stream_reset(stream);
        auto start = std::chrono::steady_clock::now();
        GMimeParser* parser = g_mime_parser_new_with_stream(stream);
        g_mime_parser_set_format(parser, GMIME_FORMAT_MBOX);
        std::vector<GMimeFields> records;
        // The loop stops at the end of the stream or at the first message GMime cannot build.
        while (!g_mime_parser_eos(parser)) {
            GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
            if (!message)
                break;
            records.push_back(fields_of(message));
            // Each message is released once its fields are copied, so memory holds the records,
            // not the parsed messages.
            g_object_unref(message);
        }
        g_object_unref(parser);
        state.SetIterationTime(bench::seconds_since(start));
        messages = records.size();
        benchmark::DoNotOptimize(records.data());
    }
    // The stream is released after the last repetition.
    g_object_unref(stream);
    finish(state, messages);
}

// A vestriel-cmd of the same build, with a HOME of its own, talked to through two pipes.
class Driver {
public:
    Driver()
    {
        // The pid keeps the home directory apart from other runs. Each Driver gets fresh, empty
        // application state in it.
        m_home = std::filesystem::temp_directory_path() / fmt::format("vestriel-bench-home-{}", getpid());
        std::filesystem::create_directories(m_home);
        // The child program is looked up next to this benchmark's own executable.
        std::string program = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "vestriel-cmd").string();
        int to_child[2], from_child[2];
        // O_CLOEXEC keeps the parent's pipe ends out of the child. The dup2 targets, stdin and
        // stdout, do not carry the flag.
        if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0)
            std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            std::string_view text = *entry;
            // HOME, XDG_DATA_HOME and every VESTRIEL_ variable are dropped, so the child neither
            // uses real user data nor sees this benchmark's settings.
            if (!text.starts_with("HOME=") && !text.starts_with("XDG_DATA_HOME=") && !text.starts_with("VESTRIEL_"))
                environment.emplace_back(text);
        }
        environment.push_back("HOME=" + m_home.string());
        environment.push_back("XDG_DATA_HOME=" + (m_home / "data").string());
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        char* argv[] = { program.data(), nullptr };
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
            fmt::print(stderr, "cannot start {}\n", program);
            std::exit(1);
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        m_in = to_child[1];
        m_out = from_child[0];
        // The constructor returns only after the child answers, so startup stays out of any timing
        // taken after it.
        request("get_app_config"); // started and answering
    }

    ~Driver()
    {
        // finish may already have run, as in import_and_scrub_peak_mb. In that case m_in is -1 and
        // only the reply pipe is closed.
        if (m_in >= 0)
            finish();
        ::close(m_out);
        std::filesystem::remove_all(m_home);
    }

    // Writes one request line and reads its reply line; gives the reply's size.
    std::size_t request(std::string const& line)
    {
        // The request is one line. The write loop handles partial writes and aborts on failure.
        std::string text = line + "\n";
        for (std::size_t sent = 0; sent < text.size();) {
            ssize_t put = ::write(m_in, text.data() + sent, text.size() - sent);
            if (put <= 0)
                std::abort();
            sent += static_cast<std::size_t>(put);
        }
        std::size_t size = 0;
        // Reads continue until a chunk ends in '\n', taken as the end of the one-line reply. The
        // reply is only counted; each chunk overwrites the buffer.
        for (;;) {
            ssize_t got = ::read(m_out, m_buffer.data(), m_buffer.size());
            if (got <= 0) {
                fmt::print(stderr, "vestriel-cmd ended without a reply to {}\n", line);
                std::exit(1);
            }
            size += static_cast<std::size_t>(got);
            // size equals got only on the first chunk, so only the reply's start is checked for
            // "ok ". Up to 300 bytes of any other reply are printed before exiting.
            if (size == static_cast<std::size_t>(got) && !std::string_view(m_buffer.data(), got).starts_with("ok ")) {
                fmt::print(stderr, "vestriel-cmd: {}\n", std::string_view(m_buffer.data(), std::min<ssize_t>(got, 300)));
                std::exit(1);
            }
            if (m_buffer[static_cast<std::size_t>(got) - 1] == '\n')
                return size;
        }
    }

    // Ends the child; gives its peak resident memory in KB. Read from the child's own high-water
    // mark before it ends: its rusage would also count the memory it shared with this process
    // between the spawn and the exec.
    long finish()
    {
        // Stays 0 if the status file cannot be read or has no VmHWM line.
        long peak = 0;
        if (FILE* status = std::fopen(fmt::format("/proc/{}/status", m_pid).c_str(), "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, status)) {
                if (std::sscanf(line, "VmHWM: %ld kB", &peak) == 1)
                    break;
            }
            std::fclose(status);
        }
        ::close(m_in);
        m_in = -1;
        int status = 0;
        waitpid(m_pid, &status, 0);
        return peak;
    }

private:
    std::filesystem::path m_home;
    pid_t m_pid = 0;
    int m_in = -1;
    int m_out = -1;
    // A 1 MiB (1,048,576-byte) read buffer.
    std::vector<char> m_buffer = std::vector<char>(1 << 20);
};

std::string ingest_request(Input const& in = input())
{
    // The path is JSON-quoted, so special characters in it cannot break the request.
    return "ingest_mbox {\"path\":" + platform::json::quote(in.path) + "}";
}

// ingest_mbox as the user waits for it: request written to the last byte of the reply read.
void IngestThroughCmd(benchmark::State& state)
{
    for (auto _ : state) {
        // A fresh child per iteration keeps earlier records out of its state. Its startup, and its
        // teardown after the timing, are not measured.
        Driver driver;
        auto start = std::chrono::steady_clock::now();
        g_reply_bytes = driver.request(ingest_request());
        state.SetIterationTime(bench::seconds_since(start));
    }
    // Reports the message count from ParseMbox.
    finish(state, g_messages);
}

std::vector<pipeline::RawEmail> const& records()
{
    // Parsed once, on first use. main calls this before the timed cases.
    static auto const parsed = pipeline::parse_mbox(load());
    return parsed;
}

// The reply of the records, by our writer.
void JsonWriter(benchmark::State& state)
{
    auto const& emails = records();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::string text = pipeline::serialize_raw_emails(emails);
        state.SetIterationTime(bench::seconds_since(start));
        // The reply size is also counted as processed bytes.
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The writer's peer: nlohmann::json's dump of the same values, built before the clock starts.
void NlohmannDump(benchmark::State& state)
{
    // The JSON values are built outside the timing from the same records. Only dump is measured.
    nlohmann::json values = nlohmann::json::array();
    for (auto const& e : records())
        values.push_back({ { "id", e.id }, { "from", e.from }, { "to", e.to }, { "cc", e.cc }, { "subject", e.subject },
            { "date", e.date }, { "body", e.body }, { "message_id", e.message_id } });
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // dump writes without indentation and without escaping non-ASCII. Invalid UTF-8 is
        // replaced instead of raising an exception.
        std::string text = values.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        state.SetIterationTime(bench::seconds_since(start));
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Peak memory of vestriel-cmd over ingest_mbox and then scrub_emails, in MB.
double import_and_scrub_peak_mb(Input const& in)
{
    // Its own child, so the high-water mark covers only startup and these two requests. KB divided
    // by 1024 gives MB.
    Driver driver;
    driver.request(ingest_request(in));
    driver.request("scrub_emails");
    return driver.finish() / 1024.0;
}

}

// Each case is one timed full pass, repeated three times. main reads the results by these function
// names.
BENCHMARK(GMimeSameFields)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseMbox)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(IngestThroughCmd)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(JsonWriter)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannDump)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // A false return from initialize_interleaved ends the run with status 1.
    if (!bench::initialize_interleaved(argc, argv))
        return 1;
    // The input is generated before any case, so writing the file is never timed.
    Input const& in = input();
    fmt::print("generated {}: {:.1f} MB, {} messages\n", in.path, in.bytes / 1e6, in.messages);
    records(); // parsed once for the writer's cases, outside every timing
    bench::MedianTimes times;
    benchmark::RunSpecifiedBenchmarks(&times);
    benchmark::Shutdown();

    double mb = in.bytes / 1e6;
    double baseline = times["GMimeSameFields"];
    // Cases without a time are skipped. Rates use decimal MB: 100 MB in 500 ms is 200 MB/s. A
    // ratio above 1 means faster than the GMime program.
    auto line = [&](char const* name, std::string const& key) {
        double ms = times[key];
        if (ms <= 0)
            return;
        fmt::print("{:<36} {:8.1f} MB/s {:10.0f} messages/s  {:5.2f}x the GMime program\n", name, mb / (ms / 1e3),
            in.messages / (ms / 1e3), baseline / ms);
    };
    fmt::print("\none core, medians:\n");
    line("GMime program, same fields (baseline)", "GMimeSameFields");
    line("parse_mbox", "ParseMbox");
    line("ingest_mbox through vestriel-cmd", "IngestThroughCmd");
    if (double ms = times["JsonWriter"]; ms > 0) {
        // The reply is written once more, outside timing, only to learn its size.
        double reply_mb = pipeline::serialize_raw_emails(records()).size() / 1e6;
        double peer = times["NlohmannDump"];
        // The ratio is nlohmann's time over ours, so 2.00x means our writer took half as long.
        fmt::print("JSON writer: {:.1f} MB reply at {:.0f} MB/s; nlohmann::json dump {:.0f} MB/s ({:.2f}x)\n", reply_mb,
            reply_mb / (ms / 1e3), peer > 0 ? reply_mb / (peer / 1e3) : 0.0, peer / ms);
    }
    Input const& plain = plain_input();
    std::vector<double> peaks, plain_peaks;
    // The two files alternate through three rounds, and the medians of each are printed.
    for (int round = 0; round < 3; ++round) {
        peaks.push_back(import_and_scrub_peak_mb(in));
        plain_peaks.push_back(import_and_scrub_peak_mb(plain));
    }
    double peak = bench::median(peaks), plain_peak = bench::median(plain_peaks), plain_mb = plain.bytes / 1e6;
    fmt::print("vestriel-cmd peak memory over ingest_mbox then scrub_emails, median of 3: {:.1f} MB ({:.2f}x the file)\n", peak,
        peak / mb);
    fmt::print("  plain-text mbox, {:.1f} MB, {} messages: {:.1f} MB ({:.2f}x the file)\n", plain_mb, plain.messages, plain_peak,
        plain_peak / plain_mb);
    // The plain file is always removed. The main file stays if VESTRIEL_BENCH_KEEP is set or if
    // the user supplied it.
    std::filesystem::remove(plain.path);
    if (!std::getenv("VESTRIEL_BENCH_KEEP") && !std::getenv("VESTRIEL_BENCH_FILE"))
        std::filesystem::remove(in.path);
    return 0;
}
