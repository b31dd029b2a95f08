// The rule-based scrub on one core over a generated corpus: MB/s and messages/s, where the time
// goes (catalogue passes, names, code tokens, body finishing), and the ratio against a rule-based
// npm peer (@redactpii/node, far fewer rules) timed on the same corpus in the same run, when
// node and the peer's package are at hand (bench/fetch-peer puts it in build/bench-peer).

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "pipeline/scrubber/scrubber.hpp"
#include "platform/json_writer.hpp"
#include "scrubber_corpus.hpp"

namespace {

std::vector<pipeline::RawEmail> const& corpus()
{
    static auto const emails = bench_corpus::generate(2000);
    return emails;
}

std::size_t corpus_bytes()
{
    std::size_t total = 0;
    for (auto const& email : corpus())
        total += email.body.size() + email.subject.size() + email.from.size();
    return total;
}

double g_ours_mb_per_s = 0;

// CPU time of this thread: the machine may be busy with other work; one core is what we compare.
double thread_cpu_seconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void BM_RuleBasedScrub(benchmark::State& state)
{
    auto scrubber = pipeline::scrubber::PiiScrubber::create();
    if (!scrubber) {
        state.SkipWithError(scrubber.error().display().c_str());
        return;
    }
    pipeline::scrubber::StepTimes times;
    std::size_t messages = 0;
    double start = thread_cpu_seconds();
    for (auto _ : state) {
        for (auto const& email : corpus()) {
            auto scrubbed = scrubber->scrub(email, &times);
            benchmark::DoNotOptimize(scrubbed);
        }
        messages += corpus().size();
    }
    double seconds = thread_cpu_seconds() - start;
    double bytes = static_cast<double>(corpus_bytes()) * static_cast<double>(state.iterations());
    g_ours_mb_per_s = bytes / seconds / 1e6;
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(messages));
    double total = static_cast<double>((times.names + times.passes + times.code_tokens + times.body).count());
    auto share = [&](std::chrono::nanoseconds part) { return 100.0 * static_cast<double>(part.count()) / total; };
    state.counters["MB/s"] = g_ours_mb_per_s;
    state.counters["msgs/s"] = static_cast<double>(messages) / seconds;
    state.counters["%passes"] = share(times.passes);
    state.counters["%names"] = share(times.names);
    state.counters["%code_tokens"] = share(times.code_tokens);
    state.counters["%body"] = share(times.body);
}
BENCHMARK(BM_RuleBasedScrub)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Times the peer in node on the same texts (subject, From and body of each message), in CPU time
// of the node process (its script runs on one thread); prints its MB/s.
constexpr char kPeerScript[] = R"js(
const fs = require('fs');
const { Redactor } = require(process.argv[2]);
const texts = JSON.parse(fs.readFileSync(process.argv[3], 'utf8'));
const redactor = new Redactor();
let bytes = 0;
for (const t of texts) bytes += Buffer.byteLength(t, 'utf8');
for (const t of texts.slice(0, 200)) redactor.redact(t);
const cpu = () => { const u = process.cpuUsage(); return (u.user + u.system) / 1e6; };
let rounds = 0, start = cpu(), elapsed = 0;
do {
  for (const t of texts) redactor.redact(t);
  rounds++;
  elapsed = cpu() - start;
} while (elapsed < 3);
console.log((bytes * rounds / elapsed / 1e6).toFixed(2));
)js";

void report_peer()
{
    std::filesystem::path peer = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "bench-peer" / "package";
    if (!std::filesystem::exists(peer / "package.json")) {
        fmt::print("peer: not measured ({} missing: run bench/fetch-peer)\n", peer.string());
        return;
    }
    if (std::system("node --version >/dev/null 2>&1") != 0) {
        fmt::print("peer: not measured (no node on PATH)\n");
        return;
    }
    auto dir = std::filesystem::temp_directory_path() / fmt::format("vestriel-bench-{}", ::getpid());
    std::filesystem::create_directories(dir);
    {
        platform::json::Writer writer;
        writer.begin_array();
        for (auto const& email : corpus()) {
            writer.string(email.subject);
            writer.string(email.from);
            writer.string(email.body);
        }
        writer.end_array();
        std::ofstream(dir / "texts.json") << writer.text();
        std::ofstream(dir / "peer.js") << kPeerScript;
    }
    std::string command = fmt::format("node '{}' '{}' '{}'", (dir / "peer.js").string(), peer.string(), (dir / "texts.json").string());
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        ::pclose(pipe);
    }
    std::filesystem::remove_all(dir);
    double peer_mb_per_s = std::atof(output.c_str());
    if (peer_mb_per_s <= 0) {
        fmt::print("peer: not measured (node run failed: {})\n", output);
        return;
    }
    fmt::print("peer @redactpii/node on one core: {:.1f} MB/s; rule-based scrub: {:.1f} MB/s; ratio {:.2f}\n",
        peer_mb_per_s, g_ours_mb_per_s, g_ours_mb_per_s / peer_mb_per_s);
}

}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    fmt::print("corpus: {} messages, {:.1f} MB\n", corpus().size(), static_cast<double>(corpus_bytes()) / 1e6);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    report_peer();
    return 0;
}
