// Fetching a 10,000-message sent folder from a private Dovecot on loopback: our client
// (connect, fetch_sent with every message parsed into a record) against mbsync (isync) pulling
// the same folder into a fresh local Maildir, in the same run. Prints messages/s and the ratio.
//   VESTRIEL_BENCH_MESSAGES: folder size (default 10000)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "pipeline/imap/client.hpp"
#include "support/private_dovecot.hpp"

namespace {

constexpr char const* kWords[] = { "project", "meeting", "quarterly", "budget", "review", "the", "and", "we", "will",
    "send", "caf\xc3\xa9", "deadline", "proposal", "client", "schedule", "thanks", "please", "update", "invoice", "draft" };

std::string message(std::size_t index, std::mt19937_64& random)
{
    std::string text = fmt::format("From: Ann Example <ann@example.test>\r\nTo: Person {} <p{}@example.org>, two@example.com\r\n"
                                   "Subject: Re: project update {}\r\nDate: Tue, {} Apr 2025 09:{:02}:03 +0200\r\n"
                                   "Message-ID: <msg-{}@example.test>\r\nMIME-Version: 1.0\r\n"
                                   "Content-Type: text/plain; charset=utf-8\r\n\r\n",
        index % 31, index % 31, index, 1 + index % 28, index % 60, index);
    std::size_t target = text.size() + 800 + random() % 3000;
    std::size_t line = 0;
    while (text.size() < target) {
        std::string_view word = kWords[random() % std::size(kWords)];
        text += word;
        line += word.size() + 1;
        text += line > 70 ? "\r\n" : " ";
        if (line > 70)
            line = 0;
    }
    return text + "\r\n";
}

struct Server {
    testing_support::PrivateDovecot dovecot { std::vector<testing_support::PrivateDovecot::User> { { "ann@example.test", "pw" } } };
    std::size_t messages = 0;
    testing_support::TempFolder work;

    Server()
    {
        messages = 10000;
        if (char const* count = std::getenv("VESTRIEL_BENCH_MESSAGES"))
            messages = std::max<std::size_t>(1, std::strtoul(count, nullptr, 10));
        std::mt19937_64 random(20250401);
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < messages; ++i)
            texts.push_back(message(i, random));
        dovecot.add_messages("ann@example.test", "Sent", texts);
        // Dovecot indexes the folder when it is first opened; neither contender pays for that.
        if (auto client = pipeline::ImapClient::connect("127.0.0.1", dovecot.port(), "ann@example.test", "pw"))
            (void)std::move(*client).fetch_sent(0);
    }
};

Server& server()
{
    static Server made;
    return made;
}

struct Best {
    double seconds = 1e30;
    std::size_t messages = 0;
};
Best g_ours;
Best g_mbsync;

void record(benchmark::State& state, Best& best, double seconds, std::size_t messages)
{
    best.seconds = std::min(best.seconds, seconds);
    best.messages = messages;
    state.SetIterationTime(seconds);
}

void finish(benchmark::State& state, Best const& best)
{
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * best.messages));
}

void VestrielFetchSent(benchmark::State& state)
{
    Server& s = server();
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto client = pipeline::ImapClient::connect("127.0.0.1", s.dovecot.port(), "ann@example.test", "pw");
        if (!client) {
            state.SkipWithError(client.error().display().c_str());
            return;
        }
        auto emails = std::move(*client).fetch_sent(std::nullopt);
        if (!emails) {
            state.SkipWithError(emails.error().display().c_str());
            return;
        }
        record(state, g_ours, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), emails->size());
    }
    finish(state, g_ours);
}

// mbsync pulls every message of Sent into an empty Maildir: the same download, written to disk
// instead of parsed.
void MbsyncPull(benchmark::State& state)
{
    Server& s = server();
    auto const& folder = s.work.path();
    std::string config = (folder / "mbsyncrc").string();
    // mbsync checks the certificate's DNS names only, not its IP address.
    // Its fsync per message is switched off: the comparison is of the download, not the disk.
    std::ofstream(config) << fmt::format(R"(FSync no

IMAPAccount dc
Host localhost
Port {}
User ann@example.test
Pass pw
SSLType IMAPS
CertificateFile {}
AuthMechs LOGIN

IMAPStore remote
Account dc

MaildirStore local
Path {}/store/
Inbox {}/store/INBOX

Channel sent
Far :remote:Sent
Near :local:Sent
Sync Pull
Create Near
SyncState *
)",
        s.dovecot.port(), s.dovecot.certificate().certificate.string(), folder.string(), folder.string());
    std::string command = fmt::format("mbsync -q -c '{}' sent", config);
    for (auto _ : state) {
        std::filesystem::remove_all(folder / "store");
        std::filesystem::create_directories(folder / "store");
        auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("mbsync failed");
            return;
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::size_t pulled = 0;
        for (char const* part : { "cur", "new" })
            if (std::filesystem::exists(folder / "store/Sent" / part))
                for ([[maybe_unused]] auto const& entry : std::filesystem::directory_iterator(folder / "store/Sent" / part))
                    ++pulled;
        record(state, g_mbsync, seconds, pulled);
    }
    finish(state, g_mbsync);
}

BENCHMARK(VestrielFetchSent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(MbsyncPull)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_ours.messages && g_mbsync.messages) {
        double ours = static_cast<double>(g_ours.messages) / g_ours.seconds;
        double theirs = static_cast<double>(g_mbsync.messages) / g_mbsync.seconds;
        fmt::print("fetch_sent: {:.0f} messages/s ({} messages, best run)\n", ours, g_ours.messages);
        fmt::print("mbsync:     {:.0f} messages/s ({} messages, best run)\n", theirs, g_mbsync.messages);
        fmt::print("ratio fetch_sent / mbsync: {:.2f} (above 1: faster)\n", ours / theirs);
    }
    return 0;
}
