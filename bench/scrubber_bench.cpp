// The rule-based scrub over a generated corpus of realistic mail (bench/scrubber_corpus.hpp),
// against an npm peer on the same texts in the same run: @redactpii/node 1.0.17, a regex-based
// PII redactor for names, addresses, phone, card and account numbers (the maintained fork of
// redact-pii), put beside the benchmark binaries by bench/fetch-peer and run in node.
//
// Rounds alternate ours and the peer's (A B A B ...), each timed in CPU time of its one thread,
// and the medians are compared. Every byte the scrub reads counts: From, To, Cc, subject, body
// (the peer gets the same texts). Then a 20,000-message mailbox on a pool of 8 threads against
// one, and end to end through vestriel-cmd: `set_raw_emails` with the corpus, then
// `scrub_emails` timed until its whole reply has been read.
//
// On one core the dense corpus is timed too: about 30 replacements in each 2 KB message.
//
//   bench/fetch-peer build/bench && build/bench/scrubber_bench [ROUNDS]
//   build/bench/scrubber_bench ROUNDS --one-core   (both corpora on one core only; for bench/scrubber_ab)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "pipeline/scrubber/scrubber.hpp"
#include "platform/json_writer.hpp"
#include "platform/parallel.hpp"
#include "platform/random.hpp"
#include "scrubber_corpus.hpp"
#include "timing.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMessages = 2000;

// One round of ours: the whole corpus at least once and for at least `seconds` of CPU; MB/s.
double ours_round(pipeline::scrubber::PiiScrubber const& scrubber, std::vector<pipeline::RawEmail> const& corpus,
    double bytes, double seconds, pipeline::scrubber::StepTimes* times)
{
    double start = bench::thread_cpu_seconds();
    double elapsed = 0;
    std::size_t rounds = 0;
    do {
        // As scrub_emails does: the ids drawn at once, then one scrub per message.
        auto ids = platform::random::uuids_v4(corpus.size());
        for (std::size_t i = 0; i < corpus.size(); ++i) {
            auto scrubbed = scrubber.scrub_with_id(corpus[i], std::move(ids[i]), times);
            if (!scrubbed) {
                fmt::print(stderr, "scrub failed: {}\n", scrubbed.error().display());
                std::exit(1);
            }
        }
        ++rounds;
        elapsed = bench::thread_cpu_seconds() - start;
    } while (elapsed < seconds);
    return bytes * static_cast<double>(rounds) / elapsed / 1e6;
}

// The peer: one node process per round, timing itself in CPU time after a warm-up.
constexpr char kPeerScript[] = R"js(
const fs = require('fs');
const { Redactor } = require(process.argv[2]);
const texts = JSON.parse(fs.readFileSync(process.argv[3], 'utf8'));
const seconds = Number(process.argv[4]);
const redactor = new Redactor();
let bytes = 0;
for (const t of texts) bytes += Buffer.byteLength(t, 'utf8');
for (const t of texts) redactor.redact(t);
const cpu = () => { const u = process.cpuUsage(); return (u.user + u.system) / 1e6; };
let rounds = 0, start = cpu(), elapsed = 0;
do {
  for (const t of texts) redactor.redact(t);
  rounds++;
  elapsed = cpu() - start;
} while (elapsed < seconds);
console.log((bytes * rounds / elapsed / 1e6).toFixed(3));
)js";

struct Peer {
    fs::path package;
    fs::path dir;
    bool ready = false;
};

Peer prepare_peer(fs::path const& bench_dir, std::vector<pipeline::RawEmail> const& corpus)
{
    Peer peer { bench_dir / "bench-peer" / "package", fs::temp_directory_path() / fmt::format("vestriel-bench-{}", ::getpid()) };
    if (!fs::exists(peer.package / "package.json")) {
        fmt::print("peer: not measured ({} missing: run bench/fetch-peer)\n", peer.package.string());
        return peer;
    }
    if (std::system("node --version >/dev/null 2>&1") != 0) {
        fmt::print("peer: not measured (no node on PATH)\n");
        return peer;
    }
    fs::create_directories(peer.dir);
    platform::json::Writer writer;
    writer.begin_array();
    for (auto const& email : corpus) {
        writer.string(email.from);
        for (auto const& entry : email.to)
            writer.string(entry);
        for (auto const& entry : email.cc)
            writer.string(entry);
        writer.string(email.subject);
        writer.string(email.body);
    }
    writer.end_array();
    std::ofstream(peer.dir / "texts.json") << writer.text();
    std::ofstream(peer.dir / "peer.js") << kPeerScript;
    peer.ready = true;
    return peer;
}

double peer_round(Peer const& peer, double seconds)
{
    std::string command = fmt::format("node '{}' '{}' '{}' {}", (peer.dir / "peer.js").string(), peer.package.string(),
        (peer.dir / "texts.json").string(), seconds);
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        ::pclose(pipe);
    }
    return std::atof(output.c_str());
}

// The scrub of a mailbox of `kMailbox` messages (the corpus over and over) on a pool, in wall
// time; MB/s. A mailbox, not the corpus once: the corpus alone is scrubbed on eight threads in
// about ten milliseconds, where handing out the work weighs as much as a thread's share of it.
constexpr std::size_t kMailbox = 20000;

double pool_round(pipeline::scrubber::PiiScrubber const& scrubber, std::vector<pipeline::RawEmail> const& corpus,
    double bytes, platform::parallel::Pool& pool)
{
    std::vector<pipeline::ScrubbedEmail> out(kMailbox);
    double start = bench::wall_seconds();
    auto ids = platform::random::uuids_v4(kMailbox);
    pool.for_each(kMailbox, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
            if (auto scrubbed = scrubber.scrub_with_id(corpus[i % corpus.size()], std::move(ids[i])))
                out[i] = std::move(*scrubbed);
    });
    double const mailbox_bytes = bytes * static_cast<double>(kMailbox) / static_cast<double>(corpus.size());
    return mailbox_bytes / (bench::wall_seconds() - start) / 1e6;
}

// vestriel-cmd with its standard input and output on pipes.
class Driver {
public:
    explicit Driver(fs::path const& program, fs::path const& home)
    {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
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
        m_out = ::fdopen(out[0], "r");
    }

    ~Driver()
    {
        if (m_in >= 0)
            ::close(m_in);
        if (m_out)
            std::fclose(m_out);
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
    }

    bool ok() const { return m_pid > 0 && m_out; }

    // Sends one line and reads until the reply line ("ok", "err" or "rej"); its length in bytes.
    std::size_t call(std::string const& line, bool* failed)
    {
        for (std::size_t sent = 0; sent < line.size();) {
            auto n = ::write(m_in, line.data() + sent, line.size() - sent);
            if (n <= 0) {
                *failed = true;
                return 0;
            }
            sent += static_cast<std::size_t>(n);
        }
        std::string reply;
        char buffer[1 << 16];
        while (std::fgets(buffer, sizeof buffer, m_out)) {
            reply += buffer;
            if (reply.back() != '\n')
                continue;
            if (reply.starts_with("ok ") || reply.starts_with("err ") || reply.starts_with("rej ")) {
                *failed = !reply.starts_with("ok ");
                return reply.size();
            }
            reply.clear(); // an event line
        }
        *failed = true;
        return 0;
    }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    FILE* m_out = nullptr;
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

// The replacements of the corpus's first messages, per message.
double replacements_per_message(pipeline::scrubber::PiiScrubber const& scrubber, std::vector<pipeline::RawEmail> const& corpus)
{
    std::size_t const sample = std::min<std::size_t>(corpus.size(), 200);
    std::size_t total = 0;
    for (std::size_t i = 0; i < sample; ++i)
        if (auto scrubbed = scrubber.scrub(corpus[i]))
            total += scrubbed->pii_replacements.size();
    return static_cast<double>(total) / static_cast<double>(sample);
}

}

int main(int argc, char** argv)
{
    int const rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    bool const one_core_only = argc > 2 && std::string_view(argv[2]) == "--one-core";
    fs::path const bench_dir = fs::read_symlink("/proc/self/exe").parent_path();
    auto const corpus = bench_corpus::generate(kMessages);
    auto const dense = bench_corpus::generate_dense(kMessages);
    double const bytes = static_cast<double>(bench_corpus::scrubbed_bytes(corpus));
    double const dense_bytes = static_cast<double>(bench_corpus::scrubbed_bytes(dense));

    auto scrubber = pipeline::scrubber::PiiScrubber::create();
    if (!scrubber) {
        fmt::print(stderr, "{}\n", scrubber.error().display());
        return 1;
    }
    fmt::print("corpus: {} messages, {:.2f} MB (From, To, Cc, subject, body), {:.1f} replacements per message\n", corpus.size(),
        bytes / 1e6, replacements_per_message(*scrubber, corpus));
    fmt::print("dense corpus: {} messages, {:.2f} MB, {:.1f} replacements per message\n", dense.size(), dense_bytes / 1e6,
        replacements_per_message(*scrubber, dense));
    Peer peer = one_core_only ? Peer {} : prepare_peer(bench_dir, corpus);

    // One core, A B A B.
    pipeline::scrubber::StepTimes times, dense_times;
    ours_round(*scrubber, corpus, bytes, 0.5, nullptr); // warm-up
    std::vector<double> ours, theirs, ours_dense;
    for (int r = 0; r < rounds; ++r) {
        ours.push_back(ours_round(*scrubber, corpus, bytes, 1.5, &times));
        if (peer.ready)
            theirs.push_back(peer_round(peer, 1.5));
        ours_dense.push_back(ours_round(*scrubber, dense, dense_bytes, 1.5, &dense_times));
        fmt::print("round {}: scrub {:.1f} MB/s{}, dense {:.1f} MB/s\n", r + 1, ours.back(),
            peer.ready ? fmt::format(", peer {:.1f} MB/s", theirs.back()) : std::string(), ours_dense.back());
    }
    auto shares = [](pipeline::scrubber::StepTimes const& t) {
        double total = static_cast<double>((t.names + t.passes + t.code_tokens + t.body).count());
        auto share = [&](std::chrono::nanoseconds part) { return 100.0 * static_cast<double>(part.count()) / total; };
        return fmt::format("time in names {:.0f}%, passes {:.0f}%, code tokens {:.0f}%, body {:.0f}%", share(t.names),
            share(t.passes), share(t.code_tokens), share(t.body));
    };
    fmt::print("one core, median: scrub {:.1f} MB/s ({:.0f} messages/s); {}\n", bench::median(ours),
        bench::median(ours) * 1e6 / bytes * static_cast<double>(corpus.size()), shares(times));
    fmt::print("one core, median, dense corpus: scrub {:.1f} MB/s ({:.0f} messages/s); {}\n", bench::median(ours_dense),
        bench::median(ours_dense) * 1e6 / dense_bytes * static_cast<double>(dense.size()), shares(dense_times));
    if (peer.ready && bench::median(theirs) > 0)
        fmt::print("one core, median: peer @redactpii/node {:.1f} MB/s; ratio scrub / peer {:.2f}\n", bench::median(theirs),
            bench::median(ours) / bench::median(theirs));
    if (one_core_only)
        return 0;

    // Eight threads against one, alternating.
    {
        platform::parallel::Pool one(1), eight(8);
        std::vector<double> single, many;
        pool_round(*scrubber, corpus, bytes, eight);
        for (int r = 0; r < rounds; ++r) {
            single.push_back(pool_round(*scrubber, corpus, bytes, one));
            many.push_back(pool_round(*scrubber, corpus, bytes, eight));
        }
        fmt::print("pool, median wall time: 1 thread {:.1f} MB/s, 8 threads {:.1f} MB/s; speed-up {:.2f}x\n", bench::median(single),
            bench::median(many), bench::median(many) / bench::median(single));
    }

    // End to end through vestriel-cmd, alternating with the peer.
    fs::path const program = bench_dir / "vestriel-cmd";
    if (!fs::exists(program)) {
        fmt::print("vestriel-cmd: not measured ({} missing)\n", program.string());
    } else {
        fs::path home = fs::temp_directory_path() / fmt::format("vestriel-bench-home-{}", ::getpid());
        fs::create_directories(home);
        std::vector<double> e2e, e2e_peer;
        {
            Driver driver(program, home);
            bool failed = false;
            if (driver.ok())
                driver.call(raw_emails_line(corpus), &failed);
            if (!driver.ok() || failed) {
                fmt::print("vestriel-cmd: set_raw_emails failed\n");
            } else {
                for (int r = 0; r < rounds; ++r) {
                    double start = bench::wall_seconds();
                    std::size_t reply = driver.call("scrub_emails\n", &failed);
                    double seconds = bench::wall_seconds() - start;
                    if (failed) {
                        fmt::print("vestriel-cmd: scrub_emails failed\n");
                        break;
                    }
                    e2e.push_back(bytes / seconds / 1e6);
                    if (peer.ready)
                        e2e_peer.push_back(peer_round(peer, 1.5));
                    fmt::print("round {}: scrub_emails {:.1f} MB/s ({:.0f} ms, reply {:.1f} MB){}\n", r + 1, e2e.back(),
                        seconds * 1e3, static_cast<double>(reply) / 1e6,
                        peer.ready ? fmt::format(", peer {:.1f} MB/s", e2e_peer.back()) : std::string());
                }
            }
        }
        fs::remove_all(home);
        if (!e2e.empty())
            fmt::print("end to end, median: scrub_emails {:.1f} MB/s (wall time, reply included){}\n", bench::median(e2e),
                peer.ready ? fmt::format("; peer {:.1f} MB/s; ratio {:.2f}", bench::median(e2e_peer), bench::median(e2e) / bench::median(e2e_peer))
                           : std::string());
    }
    if (peer.ready)
        fs::remove_all(peer.dir);
    return 0;
}
