// The pipeline commands fired at once, round after round, through the real dispatcher and
// runtime: every call is answered exactly once, and whatever the interleaving, the stored
// lists stay in step with each other.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../../bench/scrubber_corpus.hpp"
#include "pipeline/email.hpp"
#include "platform/json.hpp"
#include "support/harness.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using app::Reply;

// A generated mailbox with some messages sent twice, so that de-duplication has work.
std::string mailbox(std::size_t count, std::uint32_t seed, char const* tag)
{
    auto emails = bench_corpus::generate(count, seed);
    for (std::size_t i = 0; i < count / 3; ++i)
        emails.push_back(emails[i]);
    for (std::size_t i = 0; i < emails.size(); ++i)
        emails[i].id = fmt::format("{}-{}", tag, i);
    return fmt::format(R"({{"emails":{}}})", pipeline::serialize_raw_emails(emails));
}

void install_embedder(fs::path const& data)
{
    fs::path const folder = data / "com.vestriel.app" / "models" / "minilm-l6-v2";
    fs::create_directories(folder);
    fs::path const source = fs::path(VESTRIEL_SOURCE_DIR) / "tests" / "fixtures";
    fs::copy_file(source / "onnx" / "embedder.onnx", folder / "model.onnx");
    fs::copy_file(source / "tokenizers" / "all-MiniLM-L6-v2" / "tokenizer.json", folder / "tokenizer.json");
}

// Counts the replies of many calls.
class Replies {
public:
    explicit Replies(std::size_t calls)
        : m_counts(calls)
    {
    }

    app::Responder responder(std::size_t call)
    {
        return [this, call](Reply reply) noexcept {
            std::lock_guard lock(m_mutex);
            ++m_counts[call];
            if (reply.kind == Reply::Kind::Rejected)
                m_rejected.push_back(reply.text);
            ++m_total;
            m_signal.notify_all();
        };
    }

    void wait_all()
    {
        std::unique_lock lock(m_mutex);
        m_signal.wait(lock, [&] { return m_total >= m_counts.size(); });
    }

    std::vector<int> counts()
    {
        std::lock_guard lock(m_mutex);
        return m_counts;
    }
    std::vector<std::string> rejected()
    {
        std::lock_guard lock(m_mutex);
        return m_rejected;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_signal;
    std::vector<int> m_counts;
    std::vector<std::string> m_rejected;
    std::size_t m_total = 0;
};

// What holds between the stored lists once the calls have settled, however they interleaved.
void expect_lists_in_step(app::AppState& state)
{
    auto const raw = state.raw_emails.copy();
    auto const scrubbed = state.scrubbed_emails.copy();
    auto const deduped = state.deduped_emails.copy();
    auto const embeddings = state.embeddings.copy();
    auto const labels = state.cluster_labels.copy();
    auto const names = state.cluster_names.copy();

    // A scrubbed list is that of the raw list there is: one record per message, in order.
    if (!scrubbed.empty()) {
        ASSERT_EQ(scrubbed.size(), raw.size());
        for (std::size_t i = 0; i < raw.size(); ++i)
            EXPECT_EQ(scrubbed[i].original_id, raw[i].id);
    }
    // The de-duplicated list is drawn from the scrubbed list there is.
    std::set<std::string> scrubbed_ids;
    for (auto const& email : scrubbed)
        scrubbed_ids.insert(email.id);
    for (auto const& email : deduped)
        EXPECT_TRUE(scrubbed_ids.contains(email.id)) << email.id;
    // Embeddings and cluster labels are one per de-duplicated message, or there are none.
    if (!embeddings.empty()) {
        EXPECT_EQ(embeddings.size(), deduped.size());
    }
    if (!labels.empty()) {
        EXPECT_EQ(labels.size(), deduped.size());
        EXPECT_FALSE(names.empty());
        for (auto label : labels)
            EXPECT_LT(label, names.size());
    }
}

TEST(CommandStorm, PipelineCommandsAtOnceKeepTheListsInStep)
{
    testing_support::TempFolder data;
    testing_support::ScopedEnvironment xdg("XDG_DATA_HOME", data.path().string());
    install_embedder(data.path());
    testing_support::Backend backend;

    struct Call {
        char const* name;
        std::string arguments;
    };
    std::vector<Call> const calls {
        { "set_raw_emails", mailbox(18, 3, "a") },
        { "set_raw_emails", mailbox(7, 4, "b") },
        { "scrub_emails", "{}" },
        { "scrub_emails", "{}" },
        { "deduplicate_emails", "{}" },
        { "deduplicate_emails", "{}" },
        { "embed_emails", "{}" },
        { "embed_emails", "{}" },
        { "cluster_emails", "{}" },
        { "cluster_emails", "{}" },
        { "classify_emails", "{}" },
        { "get_scrubbed_emails", "{}" },
        { "get_deduped_emails", "{}" },
        { "get_cluster_labels", "{}" },
        { "get_cluster_emails", R"({"clusterId":0})" },
        { "get_email_classifications", "{}" },
    };
    // The pipeline once in order, so that the first round starts from every stage's result.
    ASSERT_EQ(backend.call(calls[0].name, calls[0].arguments).kind, Reply::Kind::Ok);
    for (char const* name : { "scrub_emails", "deduplicate_emails", "embed_emails", "cluster_emails" }) {
        Reply reply = backend.call(name);
        ASSERT_EQ(reply.kind, Reply::Kind::Ok) << name << ": " << reply.text;
    }
    expect_lists_in_step(backend.state());

    constexpr int kRounds = 25;
    std::mt19937 random(49);
    std::vector<std::size_t> order(calls.size());
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(fmt::format("round {}", round));
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::shuffle(order.begin(), order.end(), random);
        Replies replies(order.size());
        for (std::size_t i : order) {
            auto arguments = platform::json::parse_strict(calls[i].arguments).value();
            ASSERT_TRUE(backend.dispatcher().handle(calls[i].name, std::move(arguments), replies.responder(i)));
        }
        replies.wait_all();
        backend.runtime().wait_idle();
        EXPECT_EQ(replies.counts(), std::vector<int>(calls.size(), 1));
        EXPECT_EQ(replies.rejected(), std::vector<std::string> {});
        expect_lists_in_step(backend.state());
    }
}

}
