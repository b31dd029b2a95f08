#pragma once
// get_app_config: the part of the configuration the UI needs.

#include <optional>
#include <string>

#include "context.hpp"
#include "platform/json_writer.hpp"

namespace cmd {

inline constexpr char kDefaultApiUrl[] = "http://localhost:8000/api/v1";

struct FrontendConfig {
    std::string backend_mode;                 // the configured mode, else "pod"
    std::string api_url;                      // the configured address unless empty, else kDefaultApiUrl
    std::optional<std::string> runpod_endpoint_id;
    std::optional<std::string> runpod_api_key;
    std::optional<std::string> api_key;
    std::optional<std::string> org_name;
    std::optional<std::string> org_subtitle;

    bool operator==(FrontendConfig const&) const = default;
};

void write_json(platform::json::Writer& writer, FrontendConfig const& config);

FrontendConfig frontend_config(app::config::AppConfig const& config);

// Synchronous and infallible; touches no slot.
FrontendConfig get_app_config(app::Context& context);

}
