// mbox import speed on a generated 100 MB mbox with realistic MIME (quoted-printable and
// base64 text, multipart/alternative, attachments), against GMime's own mbox reader on the
// same file in the same run. Prints MB/s, messages/s, the ratios, and the import's peak memory.
//   VESTRIEL_BENCH_MB: file size in MB (default 100)
//   VESTRIEL_BENCH_KEEP: set to keep the generated file; VESTRIEL_BENCH_FILE: use that file instead

#include <gmime/gmime.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "commands/ingest.hpp"
#include "pipeline/mbox.hpp"
#include "pipeline/mime/message.hpp"
#include "platform/json_writer.hpp"
#include "platform/base64.hpp"

namespace {

constexpr char const* kWords[] = { "project", "meeting", "quarterly", "budget", "review", "the", "and", "we",
    "will", "send", "caf\xc3\xa9", "r\xc3\xa9sum\xc3\xa9", "Stra\xc3\x9f" "e", "deadline", "proposal", "client",
    "schedule", "thanks", "please", "update", "invoice", "draft", "attached", "Monday", "offsite", "numbers" };

class Generator {
public:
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
        std::string data(bytes, '\0');
        for (auto& c : data)
            c = static_cast<char>(m_random());
        return data;
    }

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
        text += '\n';
        return text;
    }

private:
    std::mt19937_64 m_random { 20250401 };
};

struct Input {
    std::string path;
    std::size_t bytes = 0;
    std::size_t messages = 0;
};

Input const& input()
{
    static Input const made = [] {
        std::size_t target = 100;
        if (char const* mb = std::getenv("VESTRIEL_BENCH_MB"))
            target = std::max<std::size_t>(1, std::strtoul(mb, nullptr, 10));
        target *= 1000 * 1000;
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

std::string load()
{
    auto bytes = pipeline::read_mbox_file(input().path);
    if (!bytes) {
        fmt::print(stderr, "cannot read {}: {}\n", input().path, bytes.error());
        std::exit(1);
    }
    return std::move(*bytes);
}

struct Best {
    double seconds = 1e30;
    std::size_t messages = 0;
};
Best g_ours;
Best g_gmime;
Best g_naive;

void record(benchmark::State& state, Best& best, double seconds, std::size_t messages)
{
    best.seconds = std::min(best.seconds, seconds);
    best.messages = messages;
    state.SetIterationTime(seconds);
}

void finish(benchmark::State& state, std::size_t messages)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input().bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * messages));
}

// The import as the command runs it: the cut rule, each message parsed and mapped.
void ParseMbox(benchmark::State& state)
{
    std::string file = load();
    std::size_t messages = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto emails = pipeline::parse_mbox(file);
        record(state, g_ours, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            emails.size());
        messages = emails.size();
        benchmark::DoNotOptimize(emails.data());
    }
    finish(state, messages);
}

// The cut rule done naively: a new parser per message text, each text copied first.
void NaiveCutRule(benchmark::State& state)
{
    std::string file = load();
    std::size_t messages = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::vector<pipeline::RawEmail> emails;
        for (auto const& text : pipeline::split_mbox(file)) {
            if (auto email = pipeline::raw_email_from_bytes(text, pipeline::AddressForm::Bare))
                emails.push_back(std::move(*email));
        }
        record(state, g_naive, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            emails.size());
        messages = emails.size();
    }
    finish(state, messages);
}

// The baseline: GMime's own mbox reader, constructing every message (no mapping).
void GMimeMboxReader(benchmark::State& state)
{
    std::string file = load();
    pipeline::MimeParser warm_up; // initialises GMime
    std::size_t messages = 0;
    // The stream's copy of the file is made before the clock starts, as parse_mbox gets the
    // file in memory too.
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(file.data(), file.size());
    for (auto _ : state) {
        g_mime_stream_reset(stream);
        auto start = std::chrono::steady_clock::now();
        GMimeParser* parser = g_mime_parser_new_with_stream(stream);
        g_mime_parser_set_format(parser, GMIME_FORMAT_MBOX);
        messages = 0;
        while (!g_mime_parser_eos(parser)) {
            GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
            if (!message)
                break;
            ++messages;
            g_object_unref(message);
        }
        g_object_unref(parser);
        record(state, g_gmime, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            messages);
    }
    g_object_unref(stream);
    finish(state, messages);
}

long resident_kb()
{
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

class NoEvents final : public app::EventSink {
public:
    void emit(std::string_view, std::string) override { }
};

// Child mode: one ingest_mbox as the command runs it, with its JSON reply, in a fresh
// process; prints how far the resident size grew above what the process started with.
int measure_import(char const* path)
{
    long before = resident_kb();
    {
        app::AppState state { app::config::AppConfig {} };
        app::BlockingPool pool(1);
        NoEvents events;
        app::EndpointOverrides endpoints;
        app::Context context { state, pool, events, endpoints };
        auto emails = cmd::ingest_mbox(context, path);
        if (!emails)
            return 1;
        std::string reply = platform::json::to_json_text(*emails);
        benchmark::DoNotOptimize(reply.data());
    }
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%ld\n", std::max(0L, usage.ru_maxrss - before));
    return 0;
}

// Peak memory of one import, in MB, measured in a child process of its own.
double import_peak_mb()
{
    std::string command = fmt::format("/proc/{}/exe --measure-import={}", getpid(), input().path);
    FILE* child = popen(command.c_str(), "r");
    if (!child)
        return 0;
    long kb = 0;
    if (std::fscanf(child, "%ld", &kb) != 1)
        kb = 0;
    pclose(child);
    return kb / 1024.0;
}

}

BENCHMARK(GMimeMboxReader)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(NaiveCutRule)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseMbox)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    constexpr std::string_view kMeasure = "--measure-import=";
    if (argc == 2 && std::string_view(argv[1]).starts_with(kMeasure))
        return measure_import(argv[1] + kMeasure.size());
    benchmark::Initialize(&argc, argv);
    Input const& in = input();
    fmt::print("generated {}: {:.1f} MB, {} messages\n", in.path, in.bytes / 1e6, in.messages);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    double mb = in.bytes / 1e6;
    auto line = [&](char const* name, Best const& best) {
        if (best.messages == 0)
            return;
        fmt::print("{:<28} {:8.1f} MB/s {:10.0f} messages/s  {:5.2f}x GMime's mbox reader\n", name, mb / best.seconds,
            best.messages / best.seconds, g_gmime.seconds / best.seconds);
    };
    fmt::print("\none core, best run of each:\n");
    line("GMime mbox reader (baseline)", g_gmime);
    line("cut rule, parser per message", g_naive);
    line("parse_mbox", g_ours);
    double peak = import_peak_mb();
    fmt::print("ingest_mbox peak memory, reply included: {:.1f} MB ({:.2f}x the file)\n", peak, peak / mb);
    if (!std::getenv("VESTRIEL_BENCH_KEEP") && !std::getenv("VESTRIEL_BENCH_FILE"))
        std::filesystem::remove(in.path);
    return 0;
}
