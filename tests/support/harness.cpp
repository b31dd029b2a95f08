/*
 * Runs dispatcher commands synchronously for tests. Backend::call parses the JSON arguments and
 * hands them to the dispatcher with a responder from a ReplyWaiter. It then blocks until that
 * responder fires, possibly on another thread. Responder and waiter share one heap block, so a
 * reply that comes after the waiter is gone still has somewhere to go.
 */
#include "support/harness.hpp"

#include "platform/json.hpp"

namespace testing_support {

Backend::Backend(app::config::AppConfig config, app::EndpointOverrides endpoints)
    : m_state(std::make_unique<app::AppState>(std::move(config)))
    , m_endpoints(std::move(endpoints))
    , m_dispatcher(std::make_unique<app::Dispatcher>(context(), m_runtime))
{
}

Backend::~Backend()
{
    m_runtime.wait_idle();
}

app::Reply Backend::call(std::string_view name, std::string_view arguments_json)
{
    auto arguments = platform::json::parse_strict(arguments_json);
    if (!arguments)
        return { app::Reply::Kind::Rejected, arguments.error() };
    ReplyWaiter waiter;
    if (!m_dispatcher->handle(name, std::move(*arguments), waiter.responder()))
        return { app::Reply::Kind::Rejected, app::unknown_command_text(name) };
    return waiter.wait();
}

app::Responder ReplyWaiter::responder()
{
    return [shared = m_shared](app::Reply reply) noexcept {
        // A deferred reply is collapsed into its whole text here, so wait() always returns plain
        // text.
        if (reply.deferred)
            reply = { reply.kind, app::whole_text(std::move(reply)) };
        std::lock_guard lock(shared->mutex);
        shared->replies.push_back(std::move(reply));
        shared->signal.notify_all();
    };
}

app::Reply ReplyWaiter::wait()
{
    std::unique_lock lock(m_shared->mutex);
    m_shared->signal.wait(lock, [&] { return !m_shared->replies.empty(); });
    // Only the first reply is returned; any later ones stay queued unread.
    return m_shared->replies.front();
}

}
