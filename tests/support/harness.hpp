#pragma once
// A backend without a window for tests: state, pools, an event list and the dispatcher,
// with calls that wait for their reply.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "dispatcher.hpp"
#include "endpoints.hpp"
#include "runtime.hpp"
#include "state.hpp"

namespace app {

// Readable failures: "Ok null" instead of the bytes of the struct.
inline void PrintTo(Reply const& reply, std::ostream* out)
{
    constexpr char const* kKinds[] = { "Ok", "Error", "Rejected" };
    *out << kKinds[static_cast<int>(reply.kind)] << " " << reply.text;
}

}

namespace testing_support {

class RecordingSink final : public app::EventSink {
public:
    void emit(std::string_view name, std::string payload_json) override
    {
        std::lock_guard lock(m_mutex);
        m_events.emplace_back(std::string(name), std::move(payload_json));
    }
    std::vector<std::pair<std::string, std::string>> events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<std::string, std::string>> m_events;
};

class Backend {
public:
    explicit Backend(app::config::AppConfig config = {}, app::EndpointOverrides endpoints = {});
    ~Backend();

    // The reply of one call; an unknown name gives Rejected with the shell's text.
    app::Reply call(std::string_view name, std::string_view arguments_json = "{}");

    app::AppState& state() { return *m_state; }
    app::Context context() { return { *m_state, m_blocking, m_events, m_endpoints }; }
    app::Dispatcher& dispatcher() { return *m_dispatcher; }
    app::CommandRuntime& runtime() { return m_runtime; }
    RecordingSink& events() { return m_events; }

private:
    std::unique_ptr<app::AppState> m_state;
    app::BlockingPool m_blocking { 2 };
    RecordingSink m_events;
    app::EndpointOverrides m_endpoints;
    app::CommandRuntime m_runtime;
    std::unique_ptr<app::Dispatcher> m_dispatcher;
};

// Waits for one reply delivered from another thread.
class ReplyWaiter {
public:
    app::Responder responder();
    app::Reply wait();

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable signal;
        std::vector<app::Reply> replies;
    };
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

}
