// The whole building run as the user waits for it: the building page's command sequence
// (model checks, set_raw_emails, update_settings, scrub_emails, deduplicate_emails,
// embed_emails, cluster_emails, classify_emails) written to a vestriel-cmd of this build, each
// timed from its request line to the last byte of its reply. It runs over generated business
// mail (2 to 4 KB bodies with quoted history, sign-offs and signatures; replies in threads), with
// random-weight models of the real shapes that tools/gen_models.py writes at start: a
// distilbert-shaped token classifier and a MiniLM-L6-shaped embedder, with the fixtures' real
// tokenizers. What it compares, each case a fresh vestriel-cmd, the cases taking turns:
//   - the named-entity pass on (as the building page runs it) against the pass off;
//   - with VESTRIEL_BENCH_BASELINE=PATH, another vestriel-cmd (a build of an earlier commit)
//     through the same runs, with the ratio of each command's median, and whether its
//     scrub_emails replies are byte-identical to this build's (the random ids aside); where
//     not, how many messages differ and how many of those have a text the pass cuts into chunks.
// Printed: each command's median seconds and share of the run's total; the pass's time
// (scrub_emails on minus off), its messages/s, tokens/s and FLOP/s against the CPU's ceiling;
// each command's peak resident memory (the kernel's high-water mark, reset before the command)
// beside what the process held when it began, and with a baseline the ratios of the peaks and
// whether the embedding's readers (the cluster_emails and classify_emails replies, whose
// scores are dot products of the vectors printed to the last bit) are byte-identical.
//   VESTRIEL_BENCH_MESSAGES: messages (default 2000)
//   VESTRIEL_BENCH_ROUNDS: runs of each case (default 1; the medians are over the rounds)
//   VESTRIEL_BENCH_PASS: "on" or "off" runs only the cases with the pass on or off (default both)

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "pipeline/email.hpp"
#include "pipeline/embedder.hpp"
#include "pipeline/ner/model_pass.hpp"
#include "platform/json.hpp"
#include "platform/json_writer.hpp"
#include "platform/tokenizer/tokenizer.hpp"

#include "flop_ceiling.hpp"
#include "scrubber_corpus.hpp"
#include "timing.hpp"

namespace {

namespace fs = std::filesystem;

constexpr bench::EncoderShape kNerEncoder { .layers = 6, .hidden = 768, .intermediate = 3072 };

std::size_t env_count(char const* name, std::size_t fallback)
{
    char const* text = std::getenv(name);
    return text && std::atol(text) > 0 ? static_cast<std::size_t>(std::atol(text)) : fallback;
}

// Business mail as a sent folder holds it: threads of one to five messages, each reply with
// "Re: " and the message before it quoted under an attribution line, bodies of 2 to 4 KB.
std::vector<pipeline::RawEmail> building_corpus(std::size_t count)
{
    bench_corpus::CorpusGenerator generator(47);
    std::mt19937 random(91);
    std::vector<pipeline::RawEmail> emails;
    emails.reserve(count);
    std::size_t next_fill = 0;
    while (emails.size() < count) {
        std::size_t const thread_length = 1 + random() % 5;
        std::string thread_subject;
        std::string previous;
        for (std::size_t t = 0; t < thread_length && emails.size() < count; ++t) {
            auto email = generator.message(emails.size());
            if (t == 0)
                thread_subject = email.subject;
            else
                email.subject = "Re: " + thread_subject;
            std::size_t const target = 2048 + random() % 2049;
            std::string body = email.body;
            std::string history = previous;
            while (body.size() < target) {
                if (history.empty())
                    history = generator.message(1000000 + next_fill++).body;
                body += fmt::format("\nOn Tue, 4 Jun 2024 at 1{}:{:02}, {} wrote:\n", random() % 8, random() % 60, email.to.front());
                std::size_t line_start = 0;
                while (line_start < history.size() && body.size() < target + 200) {
                    std::size_t line_end = history.find('\n', line_start);
                    line_end = line_end == std::string::npos ? history.size() : line_end + 1;
                    body += "> ";
                    body.append(history, line_start, line_end - line_start);
                    line_start = line_end;
                }
                if (!body.ends_with('\n'))
                    body += '\n';
                history.clear();
            }
            if (body.size() > target) {
                std::size_t cut = body.rfind('\n', target);
                body.resize(cut == std::string::npos || cut < 1024 ? target : cut + 1);
            }
            previous = email.body;
            email.body = std::move(body);
            emails.push_back(std::move(email));
        }
    }
    return emails;
}

// The folder the models live in, as the model store lays it out.
fs::path const& data_home()
{
    static fs::path const path = [] {
        fs::path home = fs::temp_directory_path() / fmt::format("vestriel-build-bench-{}", ::getpid());
        fs::path models = home / "data" / "com.vestriel.app" / "models";
        fs::path const source = VESTRIEL_SOURCE_DIR;
        for (auto [folder, flag, tokenizer] : { std::tuple { "ner", "--bench-ner", "bert-base-NER" },
                 std::tuple { "minilm-l6-v2", "--bench", "all-MiniLM-L6-v2" } }) {
            fs::create_directories(models / folder);
            std::string command = fmt::format("/usr/bin/python3 '{}' {} '{}'", (source / "tools" / "gen_models.py").string(), flag,
                (models / folder / "model.onnx").string());
            if (std::system(command.c_str()) != 0) {
                std::fprintf(stderr, "cannot generate the benchmark models (needs Debian python3-onnx)\n");
                fs::remove_all(home);
                std::exit(1);
            }
            fs::copy_file(source / "tests" / "fixtures" / "tokenizers" / tokenizer / "tokenizer.json",
                models / folder / "tokenizer.json");
        }
        return home;
    }();
    return path;
}

// A vestriel-cmd with the models' HOME, talked to through two pipes.
class Driver {
public:
    explicit Driver(std::string const& program)
    {
        int to_child[2], from_child[2];
        if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0)
            std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            std::string_view text = *entry;
            if (!text.starts_with("HOME=") && !text.starts_with("XDG_DATA_HOME=") && !text.starts_with("VESTRIEL_"))
                environment.emplace_back(text);
        }
        environment.push_back("HOME=" + data_home().string());
        environment.push_back("XDG_DATA_HOME=" + (data_home() / "data").string());
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string path = program;
        char* argv[] = { path.data(), nullptr };
        if (posix_spawn(&m_pid, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
            std::fprintf(stderr, "cannot start %s\n", path.c_str());
            std::exit(1);
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        m_in = to_child[1];
        m_out = from_child[0];
    }

    // The process's resident memory now and its high-water mark since the last reset, in MB.
    double resident_mb(char const* field) const
    {
        std::FILE* status = std::fopen(fmt::format("/proc/{}/status", m_pid).c_str(), "r");
        if (!status)
            return 0;
        char line[256];
        long kb = 0;
        std::size_t const length = std::strlen(field);
        while (std::fgets(line, sizeof line, status)) {
            if (std::strncmp(line, field, length) == 0) {
                kb = std::atol(line + length);
                break;
            }
        }
        std::fclose(status);
        return double(kb) / 1024;
    }

    // Starts the high-water mark again from the present resident size ("5" to clear_refs).
    void reset_peak() const
    {
        int fd = ::open(fmt::format("/proc/{}/clear_refs", m_pid).c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            (void)!::write(fd, "5", 1);
            ::close(fd);
        }
    }

    ~Driver()
    {
        ::close(m_in);
        int status = 0;
        waitpid(m_pid, &status, 0);
        ::close(m_out);
    }

    // Writes one request line and reads lines up to its reply (events are skipped).
    std::string request(std::string const& line)
    {
        std::string text = line + "\n";
        for (std::size_t sent = 0; sent < text.size();) {
            ssize_t put = ::write(m_in, text.data() + sent, text.size() - sent);
            if (put <= 0)
                std::abort();
            sent += static_cast<std::size_t>(put);
        }
        for (;;) {
            std::string reply = read_line();
            if (reply.starts_with("event "))
                continue;
            if (!reply.starts_with("ok ")) {
                std::fprintf(stderr, "%.*s: %.300s\n", int(line.find(' ')), line.c_str(), reply.c_str());
                std::exit(1);
            }
            return reply;
        }
    }

private:
    std::string read_line()
    {
        for (;;) {
            if (auto end = m_pending.find('\n'); end != std::string::npos) {
                std::string line = m_pending.substr(0, end);
                m_pending.erase(0, end + 1);
                return line;
            }
            char buffer[1 << 16];
            ssize_t got = ::read(m_out, buffer, sizeof buffer);
            if (got <= 0) {
                std::fprintf(stderr, "vestriel-cmd ended without a reply\n");
                std::exit(1);
            }
            m_pending.append(buffer, static_cast<std::size_t>(got));
        }
    }

    pid_t m_pid = 0;
    int m_in = -1;
    int m_out = -1;
    std::string m_pending;
};

// The building page's steps, in order (the model checks find the models present).
std::vector<std::pair<std::string, std::string>> building_steps(std::string const& emails_json, bool ner)
{
    return {
        { "check_ner_model_status", "check_ner_model_status" },
        { "check_model_status", "check_model_status" },
        { "set_raw_emails", "set_raw_emails {\"emails\":" + emails_json + "}" },
        { "update_settings", fmt::format("update_settings {{\"nerEnabled\":{}}}", ner) },
        { "scrub_emails", "scrub_emails" },
        { "deduplicate_emails", "deduplicate_emails" },
        { "embed_emails", "embed_emails" },
        { "cluster_emails", "cluster_emails" },
        { "classify_emails", "classify_emails {\"jobTitle\":\"Account manager\",\"industry\":\"Logistics\"}" },
    };
}

// The scrub reply without its random ids.
std::string without_ids(std::string text)
{
    std::string const key = "\"id\":\"";
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + key.size())) {
        std::size_t end = text.find('"', at + key.size());
        text.erase(at + key.size(), end - at - key.size());
    }
    return text;
}

// Two scrub replies ("ok [...]") compared message by message: chunk packing may change what a
// long text's entities are, so a difference in a chunked text is told apart from one in a text
// the model reads whole (and from one in a field the pass never reads).
void compare_scrub_replies(std::string const& mine, std::string const& theirs, std::vector<std::pair<bool, bool>> const& chunked)
{
    auto list = [](std::string const& reply) { return platform::json::parse_strict(std::string_view(reply).substr(3)); };
    auto a = list(mine);
    auto b = list(theirs);
    if (!a || !b || !a->is_array() || !b->is_array() || a->size() != b->size() || a->size() != chunked.size()) {
        std::printf("  the replies cannot be compared message by message\n");
        return;
    }
    std::size_t differ = 0, chunked_bodies = 0, whole_bodies_differ = 0;
    std::map<std::string, std::size_t> expected, unexpected;
    std::vector<std::string> examples;
    std::string indices;
    for (std::size_t i = 0; i < a->size(); ++i) {
        auto const [subject_chunked, body_chunked] = chunked[i];
        chunked_bodies += body_chunked;
        if ((*a)[i] == (*b)[i])
            continue;
        ++differ;
        indices += fmt::format("{}{}", indices.empty() ? "" : " ", i);
        std::string odd;
        for (auto const& [key, value] : (*a)[i].items()) {
            if ((*b)[i].contains(key) && (*b)[i][key] == value)
                continue;
            // Replacements hold both fields' records, so a chunked text of either explains them.
            bool const explained = key == "subject_scrubbed" ? subject_chunked
                : key == "body_scrubbed"                     ? body_chunked
                : key == "pii_replacements"                  ? subject_chunked || body_chunked
                                                             : false;
            ++(explained ? expected : unexpected)[key];
            if (!explained)
                odd += (odd.empty() ? "" : ",") + key;
        }
        if (!body_chunked)
            ++whole_bodies_differ;
        if (!odd.empty() && examples.size() < 10)
            examples.push_back(fmt::format("[{}] {} (subject {}, body {})", i, odd, subject_chunked ? "chunked" : "whole",
                body_chunked ? "chunked" : "whole"));
    }
    std::printf("  %zu of %zu messages differ; %zu bodies are chunked, %zu bodies read whole; messages with a body read whole that "
                "differ: %zu\n",
        differ, chunked.size(), chunked_bodies, chunked.size() - chunked_bodies, whole_bodies_differ);
    for (auto const& [key, count] : expected)
        std::printf("  %s differs in %zu messages, each with that text chunked\n", key.c_str(), count);
    for (auto const& [key, count] : unexpected)
        std::printf("  %s differs in %zu messages WITHOUT a chunked text to explain it\n", key.c_str(), count);
    for (auto const& line : examples)
        std::printf("  %s\n", line.c_str());
    std::printf("  the messages that differ: %s\n", indices.c_str());
}

// What the pass reads: subjects and bodies whole up to the token limit, else by chunks.
struct PassWork {
    std::size_t tokens = 0;
    double flops = 0;
    std::vector<std::pair<bool, bool>> chunked; // per message: its subject, its body over the token limit
};

PassWork pass_work(std::vector<pipeline::RawEmail> const& emails)
{
    auto tokenizer = *platform::tokenizer::Tokenizer::from_file(data_home() / "data" / "com.vestriel.app" / "models" / "ner" / "tokenizer.json");
    platform::tokenizer::Truncation const truncation { .max_length = pipeline::kNerTokenLimit, .stride = 0,
        .strategy = platform::tokenizer::TruncationStrategy::LongestFirst, .direction = platform::tokenizer::Direction::Right };
    PassWork work;
    auto add = [&](std::size_t n) {
        work.tokens += n;
        work.flops += kNerEncoder.flops(1, double(n));
    };
    for (auto const& email : emails) {
        work.chunked.emplace_back(false, false);
        for (std::string_view text : { std::string_view(email.subject), std::string_view(email.body) }) {
            if (text.empty())
                continue;
            tokenizer.no_truncation();
            auto const whole = *tokenizer.encode(text);
            (void)tokenizer.set_truncation(truncation);
            if (whole.size() <= pipeline::kNerTokenLimit) {
                add(whole.size());
                continue;
            }
            (text.data() == email.subject.data() ? work.chunked.back().first : work.chunked.back().second) = true;
            for (auto const& chunk : pipeline::ner::split_chunks(text, whole))
                add(tokenizer.encode(text.substr(chunk.start, chunk.end - chunk.start))->size());
        }
    }
    return work;
}

// This process's resident MB now, or its high-water mark since the last reset.
double own_mb(char const* field)
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    long kb = 0;
    while (status && std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, field, std::strlen(field)) == 0)
            kb = std::atol(line + std::strlen(field));
    }
    if (status)
        std::fclose(status);
    return double(kb) / 1024;
}

void reset_own_peak()
{
    if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
}

// What loading a model holds (its weights, the prepacked copies of them, the runtime's own) and
// what one run of `batch` adds at its peak and keeps after it (the arena's growth), measured in
// a child process of its own so that no memory freed by another model serves it.
template<class Load, class Run>
void print_footprint(char const* model, char const* batch, Load&& load, Run&& run)
{
    std::fflush(stdout);
    pid_t const child = ::fork();
    if (child == 0) {
        double const before = own_mb("VmRSS:");
        auto loaded_model = load();
        double const loaded = own_mb("VmRSS:");
        if (!loaded_model) {
            std::printf("  %s: does not load: %s\n", model, loaded_model.error().message().c_str());
        } else {
            reset_own_peak();
            run(**loaded_model);
            std::printf("  %s: %.0f loaded; %s adds %.0f at its peak and keeps %.0f after it\n", model, loaded - before, batch,
                own_mb("VmHWM:") - loaded, own_mb("VmRSS:") - loaded);
        }
        std::fflush(stdout);
        ::_exit(0);
    }
    int status = 0;
    if (child > 0)
        waitpid(child, &status, 0);
}

// Where the memory of the model commands goes, with this build's settings.
void print_memory_probe(std::vector<pipeline::RawEmail> const& emails)
{
    fs::path const models = data_home() / "data" / "com.vestriel.app" / "models";
    std::vector<std::string> texts;
    for (auto const& email : emails)
        texts.push_back(pipeline::analysis_text(email));
    std::ranges::sort(texts, [](auto const& a, auto const& b) { return a.size() > b.size(); });
    texts.resize(std::min<std::size_t>(texts.size(), 32));
    std::printf("\nwhere the memory goes (this build, one model in a process of its own; MB resident):\n");
    print_footprint("NER session", "one run of a 512-token row", [&] { return pipeline::NerScrubber::from_dir(models / "ner"); },
        [&](pipeline::NerScrubber& ner) { (void)ner.predict_entities(texts.front()); });
    print_footprint("embedder session", "a batch of the 32 longest texts (256 tokens)",
        [&] { return pipeline::Embedder::create(models / "minilm-l6-v2"); },
        [&](pipeline::Embedder& embedder) { (void)embedder.embed_batch(texts); });
}

}

int main()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::size_t const messages = env_count("VESTRIEL_BENCH_MESSAGES", 2000);
    std::size_t const rounds = env_count("VESTRIEL_BENCH_ROUNDS", 1);
    std::string const program = (fs::read_symlink("/proc/self/exe").parent_path() / "vestriel-cmd").string();
    char const* baseline = std::getenv("VESTRIEL_BENCH_BASELINE");

    auto const emails = building_corpus(messages);
    std::size_t body_bytes = 0;
    for (auto const& email : emails)
        body_bytes += email.body.size();
    platform::json::Writer writer;
    writer.begin_array();
    for (auto const& email : emails)
        pipeline::write_json(writer, email);
    writer.end_array();
    std::string const emails_json = writer.take();
    data_home();
    PassWork const work = pass_work(emails);
    std::printf("%zu messages (bodies %.1f KB on average); the pass reads %zu tokens, %.1f TFLOP of model work\n", messages,
        double(body_bytes) / double(messages) / 1024, work.tokens, work.flops / 1e12);
    print_memory_probe(emails);

    struct Case {
        std::string name;
        std::string program;
        bool ner = false;
    };
    std::vector<Case> cases { { "this build, pass on", program, true }, { "this build, pass off", program, false } };
    if (baseline) {
        cases.push_back({ "baseline, pass on", baseline, true });
        cases.push_back({ "baseline, pass off", baseline, false });
    }
    if (char const* only = std::getenv("VESTRIEL_BENCH_PASS"); only && (only == std::string_view("on") || only == std::string_view("off")))
        std::erase_if(cases, [&](Case const& run) { return run.ner != (only == std::string_view("on")); });
    // Seconds of each command per case, one entry per round; the first pass-on scrub reply of each program.
    std::map<std::string, std::map<std::string, std::vector<double>>> seconds;
    std::map<std::string, std::string> scrub_reply;
    // Per case and command: the peak resident MB and the resident MB when it began, per round;
    // the first cluster and classify replies of each case.
    std::map<std::string, std::map<std::string, std::vector<double>>> peak_mb, before_mb;
    std::map<std::string, std::map<std::string, std::string>> reader_reply;
    std::vector<std::string> order;
    for (std::size_t round = 0; round < rounds; ++round) {
        for (std::size_t c = 0; c < cases.size(); ++c) {
            // Taking turns, starting with a different case each round.
            auto const& run = cases[(c + round) % cases.size()];
            Driver driver(run.program);
            double total = 0;
            for (auto const& [name, line] : building_steps(emails_json, run.ner)) {
                before_mb[run.name][name].push_back(driver.resident_mb("VmRSS:"));
                driver.reset_peak();
                auto const start = std::chrono::steady_clock::now();
                std::string reply = driver.request(line);
                double const elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                peak_mb[run.name][name].push_back(driver.resident_mb("VmHWM:"));
                if ((name == "cluster_emails" || name == "classify_emails") && !reader_reply[run.name].contains(name))
                    reader_reply[run.name][name] = reply;
                seconds[run.name][name].push_back(elapsed);
                total += elapsed;
                if (round == 0 && c == 0 && order.size() < 9)
                    order.push_back(name);
                if (name == "scrub_emails" && run.ner && !scrub_reply.contains(run.program))
                    scrub_reply[run.program] = without_ids(std::move(reply));
            }
            seconds[run.name]["total"].push_back(total);
            double whole = 0;
            for (auto const& [name, peaks] : peak_mb[run.name])
                whole = name == "whole run" ? whole : std::max(whole, peaks.back());
            peak_mb[run.name]["whole run"].push_back(whole);
            std::fprintf(stderr, "round %zu, %s: %.1f s\n", round + 1, run.name.c_str(), total);
        }
    }
    if (order.size() < 9)
        order = { "check_ner_model_status", "check_model_status", "set_raw_emails", "update_settings", "scrub_emails",
            "deduplicate_emails", "embed_emails", "cluster_emails", "classify_emails" };

    std::printf("\nmedian seconds of %zu round(s) and share of the run's total\n%-24s", rounds, "command");
    for (auto const& run : cases)
        std::printf(" %22s", run.name.c_str());
    std::printf("\n");
    order.push_back("total");
    for (auto const& name : order) {
        std::printf("%-24s", name.c_str());
        for (auto const& run : cases) {
            double const value = bench::median(seconds[run.name][name]);
            std::printf("  %10.3f s (%5.1f%%)", value, 100 * value / bench::median(seconds[run.name]["total"]));
        }
        std::printf("\n");
    }

    std::printf("\nmedian peak resident MB of each command (in brackets: resident when it began)\n%-24s", "command");
    for (auto const& run : cases)
        std::printf(" %22s", run.name.c_str());
    std::printf("\n");
    order.back() = "whole run";
    for (auto const& name : order) {
        std::printf("%-24s", name.c_str());
        for (auto const& run : cases) {
            if (name == "whole run")
                std::printf("  %10.0f            ", bench::median(peak_mb[run.name][name]));
            else
                std::printf("  %10.0f (%7.0f) ", bench::median(peak_mb[run.name][name]), bench::median(before_mb[run.name][name]));
        }
        std::printf("\n");
    }
    if (baseline) {
        std::printf("peak MB, baseline / this build:");
        for (std::string name : { "scrub_emails", "embed_emails", "whole run" }) {
            for (bool ner : { true, false }) {
                std::string const suffix = ner ? ", pass on" : ", pass off";
                double const mine = bench::median(peak_mb["this build" + suffix][name]);
                if (mine > 0)
                    std::printf(" %s%s %.2f;", name.c_str(), suffix.c_str(), bench::median(peak_mb["baseline" + suffix][name]) / mine);
            }
        }
        std::printf("\n");
        for (std::string suffix : { ", pass on", ", pass off" }) {
            if (!reader_reply.contains("this build" + suffix))
                continue;
            for (std::string name : { "cluster_emails", "classify_emails" }) {
                bool const same = reader_reply["this build" + suffix][name] == reader_reply["baseline" + suffix][name];
                std::printf("%s replies%s: %s\n", name.c_str(), suffix.c_str(), same ? "byte-identical" : "DIFFERENT");
            }
        }
    }

    bench::Ceiling const ceiling = bench::machine_ceiling();
    int const cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    double const peak = ceiling.per_core() * cores;
    double const measured = bench::measured_peak(cores);
    std::printf("\nceiling: %s; a loop of FMAs on %d threads measures %.1f GFLOP/s now\n", ceiling.describe(cores).c_str(), cores,
        measured / 1e9);
    auto pass_seconds = [&](std::string const& prefix) {
        return bench::median(seconds[prefix + ", pass on"]["scrub_emails"]) - bench::median(seconds[prefix + ", pass off"]["scrub_emails"]);
    };
    for (std::string prefix : { "this build", "baseline" }) {
        if (prefix == "baseline" && !baseline)
            continue;
        double const pass = pass_seconds(prefix);
        if (pass <= 0)
            continue;
        double const rate = work.flops / pass;
        std::printf("%s: the pass (scrub_emails on - off) %.1f s: %.2f messages/s, %.0f tokens/s, %.1f GFLOP/s = %.1f%% of the "
                    "ceiling, %.1f%% of the measured peak\n",
            prefix.c_str(), pass, double(messages) / pass, double(work.tokens) / pass, rate / 1e9, 100 * rate / peak,
            measured > 0 ? 100 * rate / measured : 0.0);
    }
    if (baseline) {
        std::printf("\nbaseline / this build (median seconds):");
        for (std::string name : { "scrub_emails", "embed_emails", "total" }) {
            for (bool ner : { true, false }) {
                std::string const suffix = ner ? ", pass on" : ", pass off";
                double const mine = bench::median(seconds["this build" + suffix][name]);
                if (mine > 0)
                    std::printf(" %s%s %.2f;", name.c_str(), suffix.c_str(), bench::median(seconds["baseline" + suffix][name]) / mine);
            }
        }
        if (double const mine = pass_seconds("this build"); mine > 0)
            std::printf(" the pass %.2f", pass_seconds("baseline") / mine);
        std::printf("\n");
        if (scrub_reply.contains(program)) {
            bool const same = scrub_reply[program] == scrub_reply[baseline];
            std::printf("scrub_emails replies with the pass on, ids aside: %s\n", same ? "byte-identical" : "DIFFERENT");
            if (!same)
                compare_scrub_replies(scrub_reply[program], scrub_reply[baseline], work.chunked);
        }
    }
    fs::remove_all(data_home());
}
