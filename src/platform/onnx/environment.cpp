#include "platform/onnx/environment.hpp"

#include <mutex>

#include <fmt/format.h>

#include "platform/log.hpp"
#include "platform/onnx/environment_internal.hpp"

namespace platform::onnx {

namespace {

constexpr char const* kLogTarget = "vestriel_lib::platform::onnx";

struct Runtime {
    abi::Api const* api = nullptr;
    abi::Env* env = nullptr;
    abi::MemoryInfo* cpu_memory = nullptr;
    std::string failure;
};

// The only global the design allows: the runtime's environment, never released because
// sessions cached elsewhere may outlive any static destructor order we could pick.
Runtime& runtime()
{
    static Runtime* instance = new Runtime;
    return *instance;
}

void forward_log(void*, abi::LoggingLevel severity, char const*, char const*, char const*, char const* message) noexcept
{
    try {
        if (severity >= abi::LoggingLevel::Error)
            log::warn(kLogTarget, "onnxruntime: {}", message ? message : "");
        else
            log::info(kLogTarget, "onnxruntime: {}", message ? message : "");
    } catch (...) {
    }
}

// One CPU arena for every session (they ask for it in SessionOptions::create). The arena keeps
// what it has grown to after a run, for the next: one per session kept the named-entity pass's
// runs' memory reserved through the embedding that follows it, whose runs now reuse it. It
// grows by doubling, as a session's own does (growing by the size asked for left more of it
// unused). Without it each session makes its own, so a failure here is only logged.
void register_shared_arena(Runtime& state)
{
    char const* const keys[] = { "arena_extend_strategy" };
    std::size_t const values[] = { 0 }; // kNextPowerOfTwo
    abi::ArenaCfg* arena = nullptr;
    auto failure = detail::take(state.api->CreateArenaCfgV2(keys, values, 1, &arena));
    if (!failure)
        failure = detail::take(state.api->CreateAndRegisterAllocator(state.env, state.cpu_memory, arena));
    if (arena)
        state.api->ReleaseArenaCfg(arena);
    if (failure)
        log::warn(kLogTarget, "cannot share one CPU arena between the ONNX Runtime sessions: {}", *failure);
}

void create(Runtime& state)
{
    auto api = detail::api_from(OrtGetApiBase());
    if (!api) {
        state.failure = api.error();
        return;
    }
    state.api = *api;
    if (auto failure = detail::take(state.api->CreateEnvWithCustomLogger(forward_log, nullptr, abi::LoggingLevel::Warning, "vestriel", &state.env))) {
        state.failure = fmt::format("cannot create the ONNX Runtime environment: {}", *failure);
        state.env = nullptr;
        return;
    }
    if (auto failure = detail::take(state.api->CreateCpuMemoryInfo(abi::ArenaAllocator, abi::MemTypeDefault, &state.cpu_memory))) {
        state.failure = fmt::format("cannot describe CPU memory to ONNX Runtime: {}", *failure);
        state.cpu_memory = nullptr;
        return;
    }
    register_shared_arena(state);
}

}

namespace detail {

Expected<abi::Api const*> api_from(abi::ApiBase const* base)
{
    if (!base || !base->GetApi)
        return std::unexpected(std::string("the ONNX Runtime library offers no API"));
    abi::Api const* api = base->GetApi(abi::kApiVersion);
    if (!api) {
        char const* version = base->GetVersionString ? base->GetVersionString() : nullptr;
        return std::unexpected(fmt::format("ONNX Runtime {} does not offer API version {}: version 1.23 or newer is needed",
            version ? version : "(unknown version)", abi::kApiVersion));
    }
    return api;
}

abi::Api const& api()
{
    return *runtime().api;
}

abi::Env* env()
{
    return runtime().env;
}

abi::MemoryInfo const* cpu_memory()
{
    return runtime().cpu_memory;
}

std::optional<std::string> take(abi::Status* status)
{
    if (!status)
        return std::nullopt;
    abi::Api const& table = *runtime().api;
    char const* message = table.GetErrorMessage(status);
    std::string text = message ? message : "unknown ONNX Runtime error";
    table.ReleaseStatus(status);
    return text;
}

}

Expected<void> ensure_environment()
{
    static std::once_flag once;
    Runtime& state = runtime();
    std::call_once(once, [&] { create(state); });
    if (!state.failure.empty())
        return std::unexpected(state.failure);
    return {};
}

std::string runtime_version()
{
    abi::ApiBase const* base = OrtGetApiBase();
    char const* version = base && base->GetVersionString ? base->GetVersionString() : nullptr;
    return version ? version : "";
}

}
