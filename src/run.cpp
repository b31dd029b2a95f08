#include "run.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include <pthread.h>

#include "commands/config.hpp"
#include "config.hpp"
#include "dispatcher.hpp"
#include "endpoints.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/startup_timing.hpp"
#include "runtime.hpp"
#include "state.hpp"

namespace app {

namespace shell = platform::shell;

namespace {

constexpr std::size_t kStartupStackBytes = 8u * 1024 * 1024;

[[noreturn]] void fail_start(char const* what, char const* detail = nullptr)
{
    if (detail)
        std::fprintf(stderr, "vestriel: %s: %s\n", what, detail);
    else
        std::fprintf(stderr, "vestriel: %s\n", what);
    std::fflush(stderr);
    std::_Exit(101);
}

// Backend events go to the page of the window.
class WindowEvents final : public EventSink {
public:
    explicit WindowEvents(shell::EventChannel& channel)
        : m_channel(channel)
    {
    }
    void emit(std::string_view name, std::string payload_json) override { m_channel.emit(name, payload_json); }

private:
    shell::EventChannel& m_channel;
};

shell::InvokeResult to_invoke_result(Reply&& reply)
{
    bool ok = reply.kind == Reply::Kind::Ok;
    return { ok, whole_text(std::move(reply)) };
}

struct StartupJob {
    shell::AssetTable assets;
    std::optional<shell::ApplicationContext> context;
};

void* build_context(void* data) noexcept
{
    auto* job = static_cast<StartupJob*>(data);
    try {
        job->context.emplace(run_inner(std::move(job->assets)));
    } catch (...) {
        job->context.reset(); // seen at the join
    }
    return nullptr;
}

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
shell::ApplicationContext build_context_on_startup_thread(shell::AssetTable assets)
{
    StartupJob job { std::move(assets), std::nullopt };
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int error = pthread_attr_setstacksize(&attributes, kStartupStackBytes);
    pthread_t thread {};
    if (error == 0)
        error = pthread_create(&thread, &attributes, build_context, &job);
    pthread_attr_destroy(&attributes);
    if (error != 0)
        fail_start("cannot create the start-up thread with an 8 MiB stack", std::strerror(error));
    pthread_setname_np(thread, "build-context");
    pthread_join(thread, nullptr);
    if (!job.context)
        fail_start("building the application context failed during creation");
    return std::move(*job.context);
}

}

shell::ApplicationContext run_inner(shell::AssetTable assets)
{
    return shell::build_application_context(std::move(assets));
}

void run()
{
    shell::mark_startup("run");
    limit_allocator_arenas();
    // 1. The configuration; problems with its files only leave settings unset.
    config::AppConfig config = config::load_config();
    shell::mark_startup("config-loaded");

    // 2. The shell, with its defaults.
    shell::Builder builder;

    // 3. The UI's facilities: dialogs, then the file system.
    builder.register_facility(shell::Facility::Dialog);
    builder.register_facility(shell::Facility::FileSystem);

    // 4. The one shared state, owned by the shell from here on.
    auto state = std::make_shared<AppState>(std::move(config));
    builder.manage(state);

    // 5. The command handler. Its runtime and pools live as long as this frame, which is the
    // rest of the process.
    BlockingPool blocking;
    CommandRuntime runtime;
    WindowEvents events(builder.events());
#ifdef VESTRIEL_TEST_HOOKS
    EndpointOverrides const endpoints = EndpointOverrides::from_environment();
#else
    EndpointOverrides const endpoints {};
#endif
    Dispatcher dispatcher({ *state, blocking, events, endpoints }, runtime);
    builder.set_command_handler([&dispatcher](std::string_view name, platform::json::Value arguments, shell::InvokeResponder respond) {
        shell::mark_first_command();
        Responder forward = [respond = std::move(respond)](Reply reply) mutable {
            shell::mark_first_answer();
            respond(to_invoke_result(std::move(reply)));
        };
        if (!dispatcher.handle(name, std::move(arguments), std::move(forward)))
            forward({ Reply::Kind::Rejected, unknown_command_text(name) }); // handle() left it untouched
    });

    // The page's origin is the shell's own scheme, so its requests to the cloud service are
    // cross-origin; the configured service and the serverless job API are let through.
    builder.allow_cross_origin({ cmd::frontend_config(state->app_config).api_url, kServerlessOrigin });

    // 6. The application context, on the start-up thread.
    shell::ApplicationContext context = build_context_on_startup_thread(shell::embedded_assets());
    shell::mark_startup("context-built");

    // 7. The window and the event loop, on this thread.
    auto ran = builder.run(std::move(context));
    if (!ran)
        fail_start("running the application failed", ran.error().c_str());

    // 8. The window is closed. Commands may still be running (a sign-in can wait minutes);
    // none of them has anything left to save, so they must not hold the process open.
    std::fflush(nullptr);
    std::_Exit(0);
}

}
