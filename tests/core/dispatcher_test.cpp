/*
 * Tests the command dispatcher and the two executors beneath it. handle either recognizes an exact
 * command name and takes the reply path, or returns false and leaves the responder untouched.
 * Recognized calls have their JSON arguments checked before the command body runs, and a rejection
 * names the first failing key. CommandRuntime must start every spawned task without waiting for
 * others to finish, while BlockingPool runs jobs on a fixed number of workers, queues the rest and
 * returns each job's value or the text of an exception that escaped it.
 */
#include <chrono>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dispatcher.hpp"
#include "support/harness.hpp"

using app::Reply;
using testing_support::Backend;

TEST(Dispatcher, ExactlyTheTwentyFiveNamesAreCommands)
{
    EXPECT_EQ(app::Dispatcher::command_names().size(), 25u);
    Backend backend;
    // Near misses differing only by case, surrounding whitespace, a trailing newline or a prefix
    // must all be refused, so names are matched exactly.
    constexpr std::string_view kNotCommands[] = { "Scrub_emails", "scrub_emails ", " scrub_emails", "scrub", "", "SCRUB_EMAILS", "get_app_config\n", "dialog:save" };
    for (auto name : kNotCommands) {
        SCOPED_TRACE(name);
        bool called = false;
        app::Responder respond = [&](Reply) noexcept { called = true; };
        EXPECT_FALSE(backend.dispatcher().handle(name, platform::json::Value::object(), std::move(respond)));
        EXPECT_FALSE(called);
        // The responder was not consumed: the shell still owns it to reject the call.
        EXPECT_TRUE(static_cast<bool>(respond));
    }
    EXPECT_EQ(app::unknown_command_text("Scrub_emails"), "unknown command \"Scrub_emails\"");
}

TEST(Dispatcher, ArgumentsAreCheckedInTableOrderBeforeTheCommandRuns)
{
    struct Case {
        char const* command;
        char const* arguments;
        char const* rejection; // empty: the command runs (its own success or error)
    };
    // Keys are checked in the order the command lists them and the first failure is reported: with
    // a bad port and a bad username, the missing host is named. Ranges are exact, so 4294967296
    // (2^32) overflows u32 and 65536 (2^16) overflows u16, while a null optional limit counts as
    // absent.
    constexpr Case kCases[] = {
        { "connect_imap", R"({"host":"127.0.0.1","port":1,"username":"u","password":"p"})", "" },
        { "connect_imap", R"({"host":"127.0.0.1","port":1,"username":"u","password":"p","limit":null})", "" },
        { "connect_imap", R"({"host":"127.0.0.1","port":1,"username":"u","password":"p","limit":2.5})", "invalid args `limit` for command `connect_imap`: invalid type: floating point `2.5`, expected u32" },
        { "connect_imap", R"({"host":"127.0.0.1","port":1,"username":"u","password":"p","limit":-1})", "invalid args `limit` for command `connect_imap`: invalid value: integer `-1`, expected u32" },
        { "connect_imap", R"({"host":"127.0.0.1","port":1,"username":"u","password":"p","limit":4294967296})", "invalid args `limit` for command `connect_imap`: invalid value: integer `4294967296`, expected u32" },
        { "connect_imap", R"({"host":"127.0.0.1","port":65536,"username":"u","password":"p"})", "invalid args `port` for command `connect_imap`: invalid value: integer `65536`, expected u16" },
        { "connect_imap", R"({"port":"x","username":5})", "invalid args `host` for command `connect_imap`: missing required key host" },
        { "connect_imap", R"({"host":"h","port":1,"username":5,"password":null,"limit":-1})", "invalid args `username` for command `connect_imap`: invalid type: integer `5`, expected a string" },
        { "get_cluster_emails", R"({"clusterId":-1})", "invalid args `clusterId` for command `get_cluster_emails`: invalid value: integer `-1`, expected usize" },
        { "get_cluster_emails", R"({"clusterId":1.5})", "invalid args `clusterId` for command `get_cluster_emails`: invalid type: floating point `1.5`, expected usize" },
        { "get_cluster_emails", R"({"clusterId":0})", "" },
        { "get_cluster_emails", R"({})", "invalid args `clusterId` for command `get_cluster_emails`: missing required key clusterId" },
        { "classify_emails", R"({})", "" },
        { "classify_emails", R"({"jobTitle":null,"industry":"Law"})", "" },
        { "classify_emails", R"({"jobTitle":5})", "invalid args `jobTitle` for command `classify_emails`: invalid type: integer `5`, expected a string" },
        { "update_settings", R"({"nerEnabled":"true"})", "invalid args `nerEnabled` for command `update_settings`: invalid type: string \"true\", expected a boolean" },
        { "update_settings", R"({"nerEnabled":null})", "invalid args `nerEnabled` for command `update_settings`: invalid type: null, expected a boolean" },
        { "ingest_mbox", R"({"path":"/nonexistent/vestriel.mbox","limit":3})", "" },
        { "set_raw_emails", R"({"email":[]})", "invalid args `emails` for command `set_raw_emails`: missing required key emails" },
        { "set_raw_emails", R"({"emails":[{"id":"1"}]})", "invalid args `emails` for command `set_raw_emails`: [0]: missing field `from`" },
        { "save_reviewed_emails", R"({"emails":{}})", "invalid args `emails` for command `save_reviewed_emails`: invalid type: map, expected a sequence" },
        { "scrub_emails", R"([1])", "invalid args for command `scrub_emails`: expected an object, found sequence" },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.arguments);
        Backend backend;
        Reply reply = backend.call(c.command, c.arguments);
        // An empty rejection rules out only Rejected: connecting to port 1 or reading a missing
        // mbox file may end in Ok or Error, either of which means the arguments passed.
        if (std::string_view(c.rejection).empty()) {
            EXPECT_NE(reply.kind, Reply::Kind::Rejected) << reply.text;
        } else {
            EXPECT_EQ(reply, (Reply { Reply::Kind::Rejected, c.rejection }));
        }
    }
}

TEST(Dispatcher, RejectedUpdateLeavesTheSwitchAlone)
{
    app::config::AppConfig config;
    config.features.ner_enabled = true;
    Backend backend(config);
    // The string "false" is not a boolean, so the call is refused before the command runs and the
    // setting taken from the configuration stays true.
    EXPECT_EQ(backend.call("update_settings", R"({"nerEnabled":"false"})").kind, Reply::Kind::Rejected);
    EXPECT_TRUE(backend.state().settings.copy().ner_enabled);
}

TEST(Dispatcher, GetAppConfigRepliesBeforeHandleReturns)
{
    Backend backend;
    std::optional<Reply> reply;
    // The responder writes into a local, and the assertion right after handle requires the reply
    // to have arrived synchronously inside that call.
    EXPECT_TRUE(backend.dispatcher().handle("get_app_config", platform::json::Value::object(), [&](Reply r) noexcept { reply = std::move(r); }));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, Reply::Kind::Ok);
    EXPECT_TRUE(reply->text.starts_with(R"({"backend_mode":"pod",)"));
    EXPECT_EQ(backend.call("get_app_config").text, reply->text); // identical for the life of the process
}

TEST(Dispatcher, ConcurrentCallsEachReplyOnce)
{
    Backend backend;
    constexpr int kCalls = 16;
    // Sixteen scrubs run at once with no raw list stored; each waiter must get an Error from the
    // scrub itself rather than a rejection.
    testing_support::ReplyWaiter waiters[kCalls];
    for (auto& waiter : waiters)
        ASSERT_TRUE(backend.dispatcher().handle("scrub_emails", platform::json::Value::object(), waiter.responder()));
    for (auto& waiter : waiters) {
        Reply reply = waiter.wait();
        EXPECT_EQ(reply.kind, Reply::Kind::Error);
        EXPECT_TRUE(reply.text.starts_with("Scrub error: ")) << reply.text;
    }
}

TEST(CommandRuntime, NeverQueuesBehindWaitingTasks)
{
    // Every task waits until all have started: a runtime with fewer workers than these tasks
    // would never finish (a few calls that wait long never hold up the rest).
    constexpr int kTasks = 24;
    // The latch opens only when all 24 tasks have arrived, so each must be running at the same
    // time; the runtime is destroyed at the end of the scope, after wait_idle, before finished is
    // read.
    std::latch all_started(kTasks);
    std::atomic<int> finished = 0;
    {
        app::CommandRuntime runtime;
        for (int i = 0; i < kTasks; ++i) {
            runtime.spawn([&]() noexcept {
                all_started.arrive_and_wait();
                ++finished;
            });
        }
        runtime.wait_idle();
    }
    EXPECT_EQ(finished, kTasks);
}

TEST(BlockingPool, AnEscapingExceptionBecomesItsText)
{
    // run returns the job's value, or the what() text of an exception thrown from it as the error.
    app::BlockingPool pool(2);
    EXPECT_EQ(pool.run([] { return 41 + 1; }).value(), 42);
    auto failed = pool.run([]() -> int { throw std::runtime_error("index out of range"); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "index out of range");
    // A void job yields an empty success, and the pool keeps working after a job threw.
    bool ran = false;
    EXPECT_TRUE(pool.run([&] { ran = true; }).has_value());
    EXPECT_TRUE(ran);
}

// Jobs are handed to chosen idle workers; those posted while every worker is busy are taken
// by the workers as they finish, and each caller gets its own result, at once or one after
// another.
TEST(BlockingPool, MoreCallersThanWorkersEachGetTheirResult)
{
    app::BlockingPool pool(2);
    constexpr int kCallers = 12;
    std::vector<int> results(kCallers, -1);
    // All twelve callers post together once the latch opens, and each job sleeps a millisecond, so
    // most find both workers busy and queue; results are stored by caller index so a crossed
    // result would show.
    std::latch start(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&, i] {
            start.arrive_and_wait();
            results[static_cast<std::size_t>(i)] = pool.run([i] {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return i * i;
            }).value();
        });
    }
    for (auto& caller : callers)
        caller.join();
    for (int i = 0; i < kCallers; ++i) {
        EXPECT_EQ(results[static_cast<std::size_t>(i)], i * i);
        // Sequential runs afterwards check the pool still serves single callers once the queue has
        // drained.
        EXPECT_EQ(pool.run([i] { return i + 1; }).value(), i + 1);
    }
}
