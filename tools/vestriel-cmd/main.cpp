// Drives the real dispatcher and state without a window. Reads lines "NAME ARGS_JSON" from
// standard input (ARGS_JSON may be left out for {}); a line starting with "&" does not wait
// for its reply. Prints one line per reply, "ok <json>", "err <json string>" or "rej <text>",
// and "event NAME <json>" for every event the backend emits. Waits for every reply at the end.
// The outside addresses can be pointed at fakes with the VESTRIEL_* variables of endpoints.hpp.

#include <iostream>
#include <mutex>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config.hpp"
#include "dispatcher.hpp"
#include "endpoints.hpp"
#include "platform/json_writer.hpp"
#include "runtime.hpp"
#include "state.hpp"

namespace {

class Output {
public:
    void line(std::string_view text) { line("", text); }

    // The prefix and the text written one after the other: a reply of many megabytes is not
    // copied to put its prefix in front.
    void line(std::string_view prefix, std::string_view text)
    {
        std::lock_guard lock(m_mutex);
        std::cout.write(prefix.data(), static_cast<std::streamsize>(prefix.size()));
        std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
        std::cout << '\n' << std::flush;
    }

    // A value written in pieces as it is produced, straight from the records.
    void line(std::string_view prefix, platform::json::DeferredText const& value)
    {
        std::lock_guard lock(m_mutex);
        std::cout.write(prefix.data(), static_cast<std::streamsize>(prefix.size()));
        value.write([](std::string_view piece) { std::cout.write(piece.data(), static_cast<std::streamsize>(piece.size())); });
        std::cout << '\n' << std::flush;
    }

private:
    std::mutex m_mutex;
};

class PrintingSink final : public app::EventSink {
public:
    explicit PrintingSink(Output& output)
        : m_output(output)
    {
    }
    void emit(std::string_view name, std::string payload_json) override
    {
        m_output.line(std::string("event ") + std::string(name) + " " + payload_json);
    }

private:
    Output& m_output;
};

void print_reply(Output& output, app::Reply const& reply)
{
    switch (reply.kind) {
    case app::Reply::Kind::Ok: return reply.deferred ? output.line("ok ", *reply.deferred) : output.line("ok ", reply.text);
    case app::Reply::Kind::Error: return output.line("err ", platform::json::quote(reply.text));
    case app::Reply::Kind::Rejected: return output.line("rej ", reply.text);
    }
    output.line("rej unknown reply");
}

}

int main()
{
    app::limit_allocator_arenas();
    // A reply of many megabytes into a pipe of the default 64 KiB makes writer and reader take
    // turns every 64 KiB; a larger pipe lets each write go through in far fewer turns. A hint:
    // where the size cannot be raised, nothing else changes.
    struct stat out {};
    if (::fstat(STDOUT_FILENO, &out) == 0 && S_ISFIFO(out.st_mode))
        ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);

    Output output;
    PrintingSink sink(output);
    app::AppState state(app::config::load_config());
    app::BlockingPool blocking;
    app::CommandRuntime runtime;
    app::EndpointOverrides const endpoints = app::EndpointOverrides::from_environment();
    app::Dispatcher dispatcher({ state, blocking, sink, endpoints }, runtime);

    std::string line;
    while (std::getline(std::cin, line)) {
        std::string_view rest = line;
        bool wait = true;
        if (rest.starts_with('&')) {
            wait = false;
            rest.remove_prefix(1);
        }
        if (rest.find_first_not_of(" \t\r") == std::string_view::npos)
            continue;
        auto space = rest.find(' ');
        std::string_view name = rest.substr(0, space);
        std::string_view arguments_text = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        if (arguments_text.find_first_not_of(" \t\r") == std::string_view::npos)
            arguments_text = "{}";

        auto arguments = platform::json::parse_strict(arguments_text);
        if (!arguments) {
            output.line(std::string("rej invalid arguments for command `") + std::string(name) + "`: " + arguments.error());
            continue;
        }

        std::mutex done_mutex;
        std::condition_variable done_signal;
        bool done = false;
        app::Responder respond = [&output, wait, &done_mutex, &done_signal, &done](app::Reply reply) noexcept {
            try {
                print_reply(output, reply);
            } catch (std::exception const& error) {
                // Out of memory while writing it: the call still gets its one line.
                try {
                    output.line("err ", platform::json::quote(std::string("the reply could not be written: ") + error.what()));
                } catch (...) {
                }
            }
            if (wait) {
                std::lock_guard lock(done_mutex);
                done = true;
                done_signal.notify_all();
            }
        };
        if (!dispatcher.handle(name, std::move(*arguments), std::move(respond))) {
            output.line("rej " + app::unknown_command_text(name));
            continue;
        }
        if (wait) {
            std::unique_lock lock(done_mutex);
            done_signal.wait(lock, [&] { return done; });
        }
    }
    runtime.wait_idle();
    return 0;
}
