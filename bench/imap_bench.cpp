// Fetching a 20,000-message sent folder from a private Dovecot on loopback: our client
// (connect, fetch_sent with every message parsed into a record) against mbsync (isync) pulling
// the same folder into a fresh local Maildir, in the same run. Twice: straight to the server,
// and through a loopback relay that holds every byte for half a round trip each way, as a
// distant server would. The two alternate, ours then mbsync, for several rounds; prints the
// median messages/s of each and their ratio. Then the peak resident memory of fetch_sent
// (above what the process held before it) on a folder of a few large messages (a short text
// and a large attachment each), against the size of one message and of the whole folder.
// (On the small folder that growth says nothing: the memory freed by the rounds before is
// still the process's and is used again.)
//   imap_bench [rounds]               (default 5)
//   VESTRIEL_BENCH_MESSAGES: folder size (default 20000)
//   VESTRIEL_BENCH_RTT_MS: the relay's round trip in ms (default 100)
//   VESTRIEL_BENCH_LARGE_MB: size of each large message in MB (default 64; 4 of them)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pipeline/imap/client.hpp"
#include "support/private_dovecot.hpp"
#include "delay_relay.hpp"
#include "support/resident_memory.hpp"
#include "timing.hpp"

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

constexpr int kLargeMessages = 4;

// A message of about `bytes`: a short text part and an attachment in base64.
std::string large_message(int index, std::size_t bytes)
{
    std::string text = fmt::format("From: Ann Example <ann@example.test>\r\nTo: p@example.org\r\nSubject: scans {}\r\n"
                                   "Message-ID: <big-{}@example.test>\r\nMIME-Version: 1.0\r\n"
                                   "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
                                   "Content-Type: text/plain; charset=utf-8\r\n\r\nThe scans are attached.\r\n--b\r\n"
                                   "Content-Type: application/pdf; name=\"scans.pdf\"\r\nContent-Transfer-Encoding: base64\r\n"
                                   "Content-Disposition: attachment; filename=\"scans.pdf\"\r\n\r\n",
        index, index);
    std::string line = std::string(76, 'J') + "\r\n";
    text.reserve(bytes + 100);
    while (text.size() < bytes)
        text += line;
    return text + "--b--\r\n";
}

struct Server {
    testing_support::PrivateDovecot dovecot { std::vector<testing_support::PrivateDovecot::User> {
        { "ann@example.test", "pw" }, { "big@example.test", "pw" } } };
    std::size_t messages = 0;
    std::size_t large_bytes = 0;
    testing_support::TempFolder work;

    Server()
    {
        messages = 20000;
        if (char const* count = std::getenv("VESTRIEL_BENCH_MESSAGES"))
            messages = std::max<std::size_t>(1, std::strtoul(count, nullptr, 10));
        std::mt19937_64 random(20250401);
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < messages; ++i)
            texts.push_back(message(i, random));
        dovecot.add_messages("ann@example.test", "Sent", texts);
        large_bytes = 64;
        if (char const* mb = std::getenv("VESTRIEL_BENCH_LARGE_MB"))
            large_bytes = std::max<std::size_t>(1, std::strtoul(mb, nullptr, 10));
        large_bytes *= 1000 * 1000;
        for (int i = 0; i < kLargeMessages; ++i)
            dovecot.add_messages("big@example.test", "Sent", { large_message(i, large_bytes) });
        // Dovecot indexes the folder when it is first opened; neither contender pays for that.
        for (char const* user : { "ann@example.test", "big@example.test" })
            if (auto client = pipeline::ImapClient::connect("127.0.0.1", dovecot.port(), user, "pw"))
                (void)std::move(*client).fetch_sent(0);
    }
};

Server& server()
{
    static Server made;
    return made;
}

struct Run {
    double seconds = -1; // -1: failed
    std::size_t messages = 0;
};

Run vestriel_fetch_sent(std::uint16_t port)
{
    auto start = std::chrono::steady_clock::now();
    auto client = pipeline::ImapClient::connect("127.0.0.1", port, "ann@example.test", "pw");
    if (!client) {
        std::fprintf(stderr, "connect: %s\n", client.error().display().c_str());
        return {};
    }
    auto emails = std::move(*client).fetch_sent(std::nullopt);
    if (!emails) {
        std::fprintf(stderr, "fetch_sent: %s\n", emails.error().display().c_str());
        return {};
    }
    return { std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), emails->size() };
}

// mbsync pulls every message of Sent into an empty Maildir: the same download, written to disk
// instead of parsed.
class Mbsync {
public:
    explicit Mbsync(std::uint16_t port)
    {
        Server& s = server();
        auto const& folder = s.work.path();
        std::string config = (folder / fmt::format("mbsyncrc-{}", port)).string();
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
            port, s.dovecot.certificate().certificate.string(), folder.string(), folder.string());
        m_command = fmt::format("mbsync -q -c '{}' sent", config);
    }

    Run pull() const
    {
        auto const& folder = server().work.path();
        std::filesystem::remove_all(folder / "store");
        std::filesystem::create_directories(folder / "store");
        auto start = std::chrono::steady_clock::now();
        if (std::system(m_command.c_str()) != 0) {
            std::fprintf(stderr, "mbsync failed\n");
            return {};
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::size_t pulled = 0;
        for (char const* part : { "cur", "new" })
            if (std::filesystem::exists(folder / "store/Sent" / part))
                for ([[maybe_unused]] auto const& entry : std::filesystem::directory_iterator(folder / "store/Sent" / part))
                    ++pulled;
        return { seconds, pulled };
    }

private:
    std::string m_command;
};

// The growth of resident memory over one whole fetch of the user's sent folder, in bytes; the
// peak is reset first, so earlier rounds do not count.
std::optional<std::uint64_t> fetch_peak(char const* user, std::size_t* fetched)
{
    auto before = testing_support::resident_bytes("VmRSS:");
    if (!testing_support::reset_peak_resident() || !before)
        return std::nullopt;
    auto client = pipeline::ImapClient::connect("127.0.0.1", server().dovecot.port(), user, "pw");
    if (!client)
        return std::nullopt;
    auto emails = std::move(*client).fetch_sent(std::nullopt);
    auto peak = testing_support::resident_bytes("VmHWM:");
    if (!emails || !peak)
        return std::nullopt;
    *fetched = emails->size();
    return *peak - std::min(*peak, *before);
}

// Rounds of ours then mbsync against `port`; prints each contender's median and the ratio.
bool compare(char const* setting, std::uint16_t port, int rounds)
{
    Mbsync mbsync(port);
    std::vector<double> ours, theirs; // messages per second
    std::size_t our_messages = 0, their_messages = 0;
    fmt::print("{}:\n", setting);
    for (int round = 0; round < rounds; ++round) {
        Run a = vestriel_fetch_sent(port);
        Run b = mbsync.pull();
        if (a.seconds < 0 || b.seconds < 0)
            return false;
        our_messages = a.messages;
        their_messages = b.messages;
        ours.push_back(static_cast<double>(a.messages) / a.seconds);
        theirs.push_back(static_cast<double>(b.messages) / b.seconds);
        fmt::print("  round {} of {}: fetch_sent {:.3f} s, mbsync {:.3f} s\n", round + 1, rounds, a.seconds, b.seconds);
    }
    double o = bench::median(ours), t = bench::median(theirs);
    fmt::print("  fetch_sent: {:.0f} messages/s ({} messages, median of {} rounds)\n", o, our_messages, rounds);
    fmt::print("  mbsync:     {:.0f} messages/s ({} messages, median of {} rounds)\n", t, their_messages, rounds);
    fmt::print("  ratio fetch_sent / mbsync: {:.2f} (above 1: faster)\n", o / t);
    return true;
}

}

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    long round_trip = 100;
    if (char const* ms = std::getenv("VESTRIEL_BENCH_RTT_MS"))
        round_trip = std::max(0L, std::strtol(ms, nullptr, 10));
    std::uint16_t direct = server().dovecot.port();
    if (!compare("straight to the server on loopback", direct, rounds))
        return 1;
    {
        bench::DelayRelay relay(direct, std::chrono::milliseconds(round_trip));
        if (!compare(fmt::format("through a relay with a {} ms round trip", round_trip).c_str(), relay.port(), rounds))
            return 1;
    }

    Server const& s = server();
    std::vector<double> large_peaks;
    std::size_t large_count = 0;
    for (int round = 0; round < 3; ++round) {
        auto large = fetch_peak("big@example.test", &large_count);
        if (!large) {
            fmt::print("peak memory: not measured\n");
            return 0;
        }
        large_peaks.push_back(static_cast<double>(*large));
    }
    double large_peak = bench::median(large_peaks);
    fmt::print("peak resident growth of fetch_sent, median of 3, {} messages of {:.0f} MB: {:.1f} MB ({:.2f}x one message, "
               "{:.2f}x the folder)\n", large_count,
        s.large_bytes / 1e6, large_peak / 1e6, large_peak / static_cast<double>(s.large_bytes),
        large_peak / static_cast<double>(s.large_bytes * kLargeMessages));
    return 0;
}
