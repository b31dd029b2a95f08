// The whole `scrub_emails` request as the user waits for it, on one core (both sides pinned to it):
// vestriel-cmd holding a mailbox (`set_raw_emails`), then `scrub_emails` timed from the
// request line written to the last byte of its reply read. Two corpora of about 20 MB: the
// scrubber benchmark's (bench/scrubber_corpus.hpp, about ten replacements in 2.4 KB) and mail
// thick with personal data (bench/dense_corpus.hpp, about thirty in 2 KB). Against the npm
// peer @redactpii/node on the same texts, timed over its whole work: after a warm-up pass,
// every text of every message redacted and the output built as one JSON text. Rounds
// alternate ours and the peer's; medians are compared.
//
//   bench/fetch-peer build/bench && build/bench/scrub_command_bench [ROUNDS]   (default 5)
//   VESTRIEL_BENCH_MB: corpus size in MB (default 20)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "dense_corpus.hpp"
#include "pipeline/scrubber/scrubber.hpp"
#include "platform/json_writer.hpp"
#include "scrubber_corpus.hpp"
#include "timing.hpp"

namespace fs = std::filesystem;

namespace {

// Both sides run on this one core: the scrub's pool would otherwise spread over eight.
int g_core = 0;

std::size_t scrubbed_bytes(std::vector<pipeline::RawEmail> const& emails) { return bench_corpus::scrubbed_bytes(emails); }

// The corpus generated until it holds `target` bytes of scrubbed text.
template<class Generator>
std::vector<pipeline::RawEmail> corpus_of(Generator generator, std::size_t target)
{
    std::vector<pipeline::RawEmail> emails;
    std::size_t bytes = 0;
    while (bytes < target) {
        emails.push_back(generator.message(emails.size()));
        bytes += scrubbed_bytes({ emails.back() });
    }
    return emails;
}

// The peer over its whole work, once per call, timed inside node after a warm-up pass.
constexpr char kPeerScript[] = R"js(
const fs = require('fs');
const { Redactor } = require(process.argv[2]);
const emails = JSON.parse(fs.readFileSync(process.argv[3], 'utf8'));
const redactor = new Redactor();
const all = () => JSON.stringify(emails.map((e) => ({
  from: redactor.redact(e.from),
  to: e.to.map((t) => redactor.redact(t)),
  cc: e.cc.map((t) => redactor.redact(t)),
  subject: redactor.redact(e.subject),
  body: redactor.redact(e.body),
})));
all();
const start = process.hrtime.bigint();
const text = all();
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
console.log(`${seconds} ${text.length}`);
)js";

struct Peer {
    fs::path package;
    fs::path dir;
    bool ready = false;
};

Peer prepare_peer(fs::path const& bench_dir)
{
    Peer peer { bench_dir / "bench-peer" / "package", fs::temp_directory_path() / fmt::format("vestriel-scrub-cmd-{}", ::getpid()) };
    if (!fs::exists(peer.package / "package.json")) {
        fmt::print("peer: not measured ({} missing: run bench/fetch-peer)\n", peer.package.string());
        return peer;
    }
    if (std::system("node --version >/dev/null 2>&1") != 0) {
        fmt::print("peer: not measured (no node on PATH)\n");
        return peer;
    }
    fs::create_directories(peer.dir);
    std::ofstream(peer.dir / "peer.js") << kPeerScript;
    peer.ready = true;
    return peer;
}

void write_peer_input(Peer const& peer, std::vector<pipeline::RawEmail> const& corpus)
{
    platform::json::Writer writer;
    writer.begin_array();
    for (auto const& email : corpus) {
        writer.begin_object();
        writer.key("from");
        writer.string(email.from);
        writer.key("to");
        platform::json::write_json(writer, email.to);
        writer.key("cc");
        platform::json::write_json(writer, email.cc);
        writer.key("subject");
        writer.string(email.subject);
        writer.key("body");
        writer.string(email.body);
        writer.end_object();
    }
    writer.end_array();
    std::ofstream(peer.dir / "emails.json") << writer.text();
}

// Seconds of the peer's timed pass; negative when it failed.
double peer_round(Peer const& peer)
{
    std::string command = fmt::format("taskset -c {} node '{}' '{}' '{}'", g_core, (peer.dir / "peer.js").string(), peer.package.string(),
        (peer.dir / "emails.json").string());
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        ::pclose(pipe);
    }
    return output.empty() ? -1 : std::atof(output.c_str());
}

// vestriel-cmd with its standard input and output on pipes.
class Driver {
public:
    Driver(fs::path const& program, fs::path const& home)
    {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(g_core, &one);
            ::sched_setaffinity(0, sizeof one, &one);
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            ::setenv("HOME", home.c_str(), 1);
            ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
            ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }

    ~Driver()
    {
        if (m_in >= 0)
            ::close(m_in);
        if (m_out >= 0)
            ::close(m_out);
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
    }

    bool ok() const { return m_pid > 0 && m_out >= 0; }

    // Sends one line and reads its reply line to the end; the reply's size, 0 when it was
    // not "ok".
    std::size_t call(std::string const& line)
    {
        for (std::size_t sent = 0; sent < line.size();) {
            auto n = ::write(m_in, line.data() + sent, line.size() - sent);
            if (n <= 0)
                return 0;
            sent += static_cast<std::size_t>(n);
        }
        std::size_t size = 0;
        bool first = true;
        for (;;) {
            ssize_t got = ::read(m_out, m_buffer.data(), m_buffer.size());
            if (got <= 0)
                return 0;
            if (first && !std::string_view(m_buffer.data(), static_cast<std::size_t>(got)).starts_with("ok "))
                return 0;
            first = false;
            size += static_cast<std::size_t>(got);
            if (m_buffer[static_cast<std::size_t>(got) - 1] == '\n')
                return size;
        }
    }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::vector<char> m_buffer = std::vector<char>(1 << 20);
};

std::string raw_emails_line(std::vector<pipeline::RawEmail> const& corpus)
{
    platform::json::Writer writer;
    writer.begin_object();
    writer.key("emails");
    writer.begin_array();
    for (auto const& email : corpus)
        write_json(writer, email);
    writer.end_array();
    writer.end_object();
    return "set_raw_emails " + writer.text() + "\n";
}

void measure(char const* name, std::vector<pipeline::RawEmail> const& corpus, fs::path const& program, Peer const& peer, int rounds)
{
    double const bytes = static_cast<double>(scrubbed_bytes(corpus));
    std::size_t replacements = 0;
    if (auto scrubber = pipeline::scrubber::PiiScrubber::create()) {
        for (auto const& email : corpus)
            if (auto scrubbed = scrubber->scrub_with_id(email, "id"))
                replacements += scrubbed->pii_replacements.size();
    }
    fmt::print("\n{}: {} messages, {:.1f} MB, {:.0f} bytes and {:.1f} replacements a message\n", name, corpus.size(), bytes / 1e6,
        bytes / static_cast<double>(corpus.size()), static_cast<double>(replacements) / static_cast<double>(corpus.size()));
    if (peer.ready)
        write_peer_input(peer, corpus);

    fs::path home = fs::temp_directory_path() / fmt::format("vestriel-scrub-cmd-home-{}", ::getpid());
    fs::create_directories(home);
    std::vector<double> ours, theirs;
    {
        Driver driver(program, home);
        if (!driver.ok() || driver.call(raw_emails_line(corpus)) == 0 || driver.call("scrub_emails\n") == 0) {
            fmt::print("vestriel-cmd: set_raw_emails or the warm-up scrub_emails failed\n");
            fs::remove_all(home);
            return;
        }
        for (int r = 0; r < rounds; ++r) {
            double start = bench::wall_seconds();
            std::size_t reply = driver.call("scrub_emails\n");
            double seconds = bench::wall_seconds() - start;
            if (reply == 0) {
                fmt::print("vestriel-cmd: scrub_emails failed\n");
                break;
            }
            ours.push_back(bytes / seconds / 1e6);
            double peer_seconds = peer.ready ? peer_round(peer) : -1;
            if (peer_seconds > 0)
                theirs.push_back(bytes / peer_seconds / 1e6);
            fmt::print("round {}: scrub_emails {:.1f} MB/s ({:.0f} ms, reply {:.1f} MB){}\n", r + 1, ours.back(), seconds * 1e3,
                static_cast<double>(reply) / 1e6, peer_seconds > 0 ? fmt::format(", peer {:.1f} MB/s", theirs.back()) : "");
        }
    }
    fs::remove_all(home);
    if (ours.empty())
        return;
    fmt::print("{}, median: scrub_emails end to end {:.1f} MB/s", name, bench::median(ours));
    if (!theirs.empty())
        fmt::print("; peer {:.1f} MB/s; ratio {:.2f} (above 1: faster)", bench::median(theirs), bench::median(ours) / bench::median(theirs));
    fmt::print("\n");
}

}

int main(int argc, char** argv)
{
    int const rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::size_t megabytes = 20;
    if (char const* mb = std::getenv("VESTRIEL_BENCH_MB"))
        megabytes = std::max<std::size_t>(1, std::strtoul(mb, nullptr, 10));
    fs::path const bench_dir = fs::read_symlink("/proc/self/exe").parent_path();
    fs::path const program = bench_dir / "vestriel-cmd";
    if (!fs::exists(program)) {
        fmt::print("{} missing\n", program.string());
        return 1;
    }
    g_core = std::max(0, ::sched_getcpu());
    fmt::print("vestriel-cmd and the peer run on core {}\n", g_core);
    Peer peer = prepare_peer(bench_dir);
    measure("scrubber corpus", corpus_of(bench_corpus::CorpusGenerator(12), megabytes * 1000 * 1000), program, peer, rounds);
    measure("dense corpus", corpus_of(dense_corpus::DenseGenerator(30), megabytes * 1000 * 1000), program, peer, rounds);
    if (peer.ready)
        fs::remove_all(peer.dir);
    return 0;
}
