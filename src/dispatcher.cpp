/*
 * Maps command names to handlers that read JSON arguments, call the command and turn its result
 * into a Reply of kind Ok, Rejected or Error. Dispatcher::handle looks the name up in a fixed
 * table, answers get_app_config on the calling thread and hands every other call to the command
 * runtime as a task. Argument problems become rejections naming key and command; command failures,
 * anything thrown and tasks that cannot start become errors tagged with the command's kind, and a
 * responder's own exceptions are swallowed.
 */
#include "dispatcher.hpp"

#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "commands/classify.hpp"
#include "commands/cluster.hpp"
#include "commands/config.hpp"
#include "commands/dedup.hpp"
#include "commands/embed.hpp"
#include "commands/ingest.hpp"
#include "commands/models.hpp"
#include "commands/scrub.hpp"
#include "commands/session.hpp"
#include "platform/json_writer.hpp"

namespace app {

namespace json = platform::json;

namespace {

// Reads one call's arguments; each complaint is the shell's rejection text.
class Arguments {
public:
    Arguments(std::string_view command, json::Value const& object)
        : m_command(command)
        , m_object(object)
    {
    }

    json::Read<std::string> text(std::string_view key) const { return required(key, json::read_text); }

    json::Read<std::optional<std::string>> optional_text(std::string_view key) const
    {
        return optional(key, json::read_text);
    }

    // The reader is bounded at 65535, so the cast below cannot truncate; a port of 70000 is
    // rejected as an argument, not wrapped.
    json::Read<std::uint16_t> u16(std::string_view key) const
    {
        auto value = TRY(required(key, [](json::Value const& v) { return json::read_unsigned(v, "u16", 65535); }));
        return static_cast<std::uint16_t>(value);
    }

    json::Read<std::optional<std::uint32_t>> optional_u32(std::string_view key) const
    {
        // An absent or null limit is none; a present one must fit in 32 bits, which keeps the cast
        // exact.
        auto value = TRY(optional(key, [](json::Value const& v) {
            return json::read_unsigned(v, "u32", std::numeric_limits<std::uint32_t>::max());
        }));
        if (!value)
            return std::nullopt;
        return static_cast<std::uint32_t>(*value);
    }

    json::Read<std::uint64_t> usize(std::string_view key) const
    {
        return required(key, [](json::Value const& v) {
            return json::read_unsigned(v, "usize", std::numeric_limits<std::uint64_t>::max());
        });
    }

    json::Read<bool> flag(std::string_view key) const { return required(key, json::read_flag); }

    json::Read<std::vector<pipeline::RawEmail>> raw_emails(std::string_view key) const
    {
        return required(key, pipeline::read_raw_emails);
    }

    json::Read<std::vector<pipeline::ScrubbedEmail>> scrubbed_emails(std::string_view key) const
    {
        return required(key, pipeline::read_scrubbed_emails);
    }

private:
    // A non-object yields no key, so every required read on it reports the key as missing.
    json::Value const* find(std::string_view key) const
    {
        if (!m_object.is_object())
            return nullptr;
        auto found = m_object.find(key);
        return found == m_object.end() ? nullptr : &*found;
    }

    std::string complaint(std::string_view key, std::string_view text) const
    {
        // For key "port" of connect_imap this reads: invalid args `port` for command
        // `connect_imap`: followed by the reader's text or the missing-key text.
        return fmt::format("invalid args `{}` for command `{}`: {}", key, m_command, text);
    }

    template<class Reader>
    auto required(std::string_view key, Reader&& reader) const -> std::invoke_result_t<Reader&, json::Value const&>
    {
        // A missing key and a reader failure both go through complaint, so the key and command
        // prefix every rejection; on success the reader's result passes through unchanged.
        json::Value const* value = find(key);
        if (!value)
            return std::unexpected(complaint(key, fmt::format("missing required key {}", key)));
        auto result = reader(*value);
        if (!result)
            return std::unexpected(complaint(key, result.error()));
        return result;
    }

    template<class Reader>
    auto optional(std::string_view key, Reader&& reader) const
        -> json::Read<std::optional<typename std::invoke_result_t<Reader&, json::Value const&>::value_type>>
    {
        json::Value const* value = find(key);
        // A null value counts as absent, so optional arguments accept both forms; only a present
        // non-null value is checked.
        if (!value || value->is_null())
            return std::nullopt;
        auto result = reader(*value);
        if (!result)
            return std::unexpected(complaint(key, result.error()));
        return std::move(*result);
    }

    std::string_view m_command;
    json::Value const& m_object;
};

Reply ok(std::string json_text) { return { Reply::Kind::Ok, std::move(json_text) }; }
Reply rejected(std::string text) { return { Reply::Kind::Rejected, std::move(text) }; }

template<class T>
Reply to_reply(Result<T>&& result)
{
    // Failures keep their own kind and display text; on success the encoding is picked by type: an
    // Encoded keeps its deferred writer so the list is written as the reply goes out, scrubbed
    // e-mail lists use their own serializer, and everything else goes through to_json_text.
    if (!result)
        return { Reply::Kind::Error, result.error().display() };
    if constexpr (std::is_same_v<T, json::Encoded>)
        return { Reply::Kind::Ok, std::move(result->text), std::move(result->deferred) };
    else if constexpr (std::is_same_v<T, std::vector<pipeline::ScrubbedEmail>>)
        return ok(pipeline::serialize_scrubbed_emails(*result));
    else
        return ok(json::to_json_text(*result));
}

// Unwraps an argument or ends the call with its rejection.
#define ARG(expression)                                                  \
    __extension__({                                                      \
        auto _argument = (expression);                                   \
        if (!_argument)                                                  \
            return rejected(std::move(_argument).error());               \
        std::move(*_argument);                                           \
    })

using Handler = Reply (*)(Context&, Arguments const&);

struct Command {
    std::string_view name;
    ErrorKind kind; // the variant a failure outside the command's own errors is reported as
    Handler handler;
};

// The 25 commands; each handler reads its arguments in the order given here.
constexpr std::array kCommands = {
    Command { "ingest_mbox", ErrorKind::Io, [](Context& c, Arguments const& a) {
        auto path = ARG(a.text("path"));
        return to_reply(cmd::ingest_mbox(c, std::move(path)));
    } },
    Command { "connect_imap", ErrorKind::Imap, [](Context& c, Arguments const& a) {
        // Arguments are read in this order, so when several are bad the rejection names the first
        // one; a bad host is reported before a bad port.
        auto host = ARG(a.text("host"));
        auto port = ARG(a.u16("port"));
        auto username = ARG(a.text("username"));
        auto password = ARG(a.text("password"));
        auto limit = ARG(a.optional_u32("limit"));
        return to_reply(cmd::connect_imap(c, std::move(host), port, std::move(username), std::move(password), limit));
    } },
    Command { "connect_imap_oauth", ErrorKind::Imap, [](Context& c, Arguments const& a) {
        auto provider = ARG(a.text("provider"));
        auto username = ARG(a.text("username"));
        auto limit = ARG(a.optional_u32("limit"));
        return to_reply(cmd::connect_imap_oauth(c, std::move(provider), std::move(username), limit));
    } },
    Command { "fetch_oauth_emails", ErrorKind::Imap, [](Context& c, Arguments const& a) {
        auto provider = ARG(a.text("provider"));
        auto limit = ARG(a.optional_u32("limit"));
        return to_reply(cmd::fetch_oauth_emails(c, std::move(provider), limit));
    } },
    Command { "check_oauth_session", ErrorKind::OAuth, [](Context& c, Arguments const& a) {
        auto provider = ARG(a.text("provider"));
        return to_reply(cmd::check_oauth_session(c, std::move(provider)));
    } },
    Command { "sign_out_oauth", ErrorKind::OAuth, [](Context& c, Arguments const& a) {
        auto provider = ARG(a.text("provider"));
        return to_reply(cmd::sign_out_oauth(c, std::move(provider)));
    } },
    Command { "set_raw_emails", ErrorKind::Parse, [](Context& c, Arguments const& a) {
        auto emails = ARG(a.raw_emails("emails"));
        return to_reply(cmd::set_raw_emails(c, std::move(emails)));
    } },
    Command { "scrub_emails", ErrorKind::Scrub, [](Context& c, Arguments const&) {
        return to_reply(cmd::scrub_emails(c));
    } },
    Command { "get_scrubbed_emails", ErrorKind::Scrub, [](Context& c, Arguments const&) {
        return to_reply(cmd::get_scrubbed_emails(c));
    } },
    Command { "save_reviewed_emails", ErrorKind::Scrub, [](Context& c, Arguments const& a) {
        auto emails = ARG(a.scrubbed_emails("emails"));
        return to_reply(cmd::save_reviewed_emails(c, std::move(emails)));
    } },
    Command { "save_interrogation_results", ErrorKind::Scrub, [](Context& c, Arguments const& a) {
        auto emails = ARG(a.scrubbed_emails("emails"));
        return to_reply(cmd::save_interrogation_results(c, std::move(emails)));
    } },
    Command { "update_settings", ErrorKind::Scrub, [](Context& c, Arguments const& a) {
        auto ner_enabled = ARG(a.flag("nerEnabled"));
        return to_reply(cmd::update_settings(c, ner_enabled));
    } },
    Command { "deduplicate_emails", ErrorKind::Dedup, [](Context& c, Arguments const&) {
        return to_reply(cmd::deduplicate_emails(c));
    } },
    Command { "get_deduped_emails", ErrorKind::Dedup, [](Context& c, Arguments const&) {
        return to_reply(cmd::get_deduped_emails(c));
    } },
    Command { "check_model_status", ErrorKind::ModelDownload, [](Context& c, Arguments const&) {
        return to_reply(cmd::check_model_status(c));
    } },
    Command { "check_ner_model_status", ErrorKind::ModelDownload, [](Context& c, Arguments const&) {
        return to_reply(cmd::check_ner_model_status(c));
    } },
    Command { "download_model", ErrorKind::ModelDownload, [](Context& c, Arguments const&) {
        return to_reply(cmd::download_model(c));
    } },
    Command { "download_ner_model", ErrorKind::ModelDownload, [](Context& c, Arguments const&) {
        return to_reply(cmd::download_ner_model(c));
    } },
    Command { "embed_emails", ErrorKind::Embed, [](Context& c, Arguments const&) {
        return to_reply(cmd::embed_emails(c));
    } },
    Command { "cluster_emails", ErrorKind::Cluster, [](Context& c, Arguments const&) {
        return to_reply(cmd::cluster_emails(c));
    } },
    Command { "get_cluster_labels", ErrorKind::Cluster, [](Context& c, Arguments const&) {
        return to_reply(cmd::get_cluster_labels(c));
    } },
    Command { "get_cluster_emails", ErrorKind::Cluster, [](Context& c, Arguments const& a) {
        auto cluster_id = ARG(a.usize("clusterId"));
        return to_reply(cmd::get_cluster_emails(c, cluster_id));
    } },
    Command { "classify_emails", ErrorKind::Classify, [](Context& c, Arguments const& a) {
        auto job_title = ARG(a.optional_text("jobTitle"));
        auto industry = ARG(a.optional_text("industry"));
        return to_reply(cmd::classify_emails(c, std::move(job_title), std::move(industry)));
    } },
    Command { "get_email_classifications", ErrorKind::Classify, [](Context& c, Arguments const&) {
        return to_reply(cmd::get_email_classifications(c));
    } },
    Command { "get_app_config", ErrorKind::Config, [](Context& c, Arguments const&) {
        // get_app_config returns its value directly rather than a Result, so it is encoded without
        // to_reply's error branch.
        return ok(json::to_json_text(cmd::get_app_config(c)));
    } },
};

#undef ARG

// This one command is answered on the caller's thread in handle; every other name goes to the
// runtime.
constexpr std::string_view kSynchronousCommand = "get_app_config";

// Built at compile time from the table, so the names keep the table's order and cannot drift from
// it.
constexpr auto kNames = [] {
    std::array<std::string_view, kCommands.size()> names {};
    for (std::size_t i = 0; i < kCommands.size(); ++i)
        names[i] = kCommands[i].name;
    return names;
}();

Command const* find_command(std::string_view name)
{
    // A linear scan over the table; if two entries shared a name, the first would win.
    for (auto const& command : kCommands) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

// Runs one call to its reply; nothing thrown gets past here.
Reply run_call(Command const& command, Context& context, json::Value const& arguments) noexcept
{
    try {
        // Only an object or null is accepted; null is read as an empty object, so a command with
        // required keys then rejects the call for its first missing key.
        if (!arguments.is_object() && !arguments.is_null())
            return rejected(fmt::format("invalid args for command `{}`: expected an object, found {}",
                command.name, json::describe(arguments)));
        // The function-local static is built once on first use and then only read by every call.
        static json::Value const kEmpty = json::Value::object();
        return command.handler(context, Arguments(command.name, arguments.is_null() ? kEmpty : arguments));
    } catch (std::exception const& error) {
        // Anything thrown by argument reading or by the command becomes an Error under the
        // command's kind, with the exception's text when it is a std::exception.
        return { Reply::Kind::Error, AppError(command.kind, fmt::format("{} failed: {}", command.name, error.what())).display() };
    } catch (...) {
        return { Reply::Kind::Error, AppError(command.kind, fmt::format("{} failed", command.name)).display() };
    }
}

struct PendingCall {
    Command const* command;
    json::Value arguments;
    Responder respond;
};

// Answers a call. A responder that throws has failed to deliver the reply: it is dropped as it
// is (the shell's then rejects the call), and nothing it threw gets past here.
void send(Responder& respond, Reply&& reply) noexcept
{
    try {
        // Exchanging in nullptr empties the stored responder before it runs, so it is consumed
        // once even when it throws.
        std::exchange(respond, nullptr)(std::move(reply));
    } catch (...) {
    }
}

}

std::string whole_text(Reply&& reply)
{
    // A deferred reply is written out whole here, with empty leading text; otherwise the stored
    // text already is the reply.
    return reply.deferred ? json::whole_text({ {}, std::move(reply.deferred) }) : std::move(reply.text);
}

std::string unknown_command_text(std::string_view name)
{
    return fmt::format("unknown command {}", json::quote(name));
}

// The context is copied, but it holds only references, so the state, pool, sink and endpoints must
// outlive the dispatcher and every task it starts.
Dispatcher::Dispatcher(Context context, CommandRuntime& runtime)
    : m_context(context)
    , m_runtime(runtime)
{
}

std::span<std::string_view const> Dispatcher::command_names()
{
    return kNames;
}

bool Dispatcher::handle(std::string_view name, json::Value arguments, Responder&& respond)
{
    Command const* command = find_command(name);
    // An unknown name returns false with the responder untouched, leaving the caller to answer it.
    if (!command)
        return false;
    if (command->name == kSynchronousCommand) {
        send(respond, run_call(*command, m_context, arguments));
        return true;
    }
    // The call is shared with its task so that it can still be answered here when the task
    // cannot be started; a task that starts takes it over whole.
    auto call = std::make_shared<PendingCall>(PendingCall { command, std::move(arguments), std::move(respond) });
    // The task copies the context, which is only references, and runs the call off the caller's
    // thread.
    auto started = m_runtime.spawn([call, context = m_context]() mutable noexcept {
        // Moving the call out and dropping the task's pointer leaves the shared record with only
        // moved-from members, which the starting side does not touch again once the spawn
        // succeeded.
        PendingCall taken = std::move(*call);
        call.reset();
        send(taken.respond, run_call(*taken.command, context, taken.arguments));
    });
    // When the runtime refuses the task, the call was never moved out, so its responder is still
    // here to carry the start error.
    if (!started)
        send(call->respond, { Reply::Kind::Error, AppError(command->kind, fmt::format("{} could not be started: {}", command->name, started.error())).display() });
    return true;
}

}
