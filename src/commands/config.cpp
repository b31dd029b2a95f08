/*
 * Turns the application configuration into the view the UI receives and writes it as one JSON
 * object. get_app_config reads state.app_config directly and takes no lock.
 */
#include "commands/config.hpp"

namespace cmd {

FrontendConfig frontend_config(app::config::AppConfig const& config)
{
    auto const& backend = config.backend;
    FrontendConfig out;
    out.backend_mode = backend.mode.value_or("pod");
    // An address that is configured but empty falls back to kDefaultApiUrl, the same as an address
    // that is absent.
    out.api_url = backend.api_url && !backend.api_url->empty() ? *backend.api_url : kDefaultApiUrl;
    out.runpod_endpoint_id = backend.runpod_endpoint_id;
    out.runpod_api_key = backend.runpod_api_key;
    out.api_key = backend.api_key;
    out.org_name = config.organization.name;
    out.org_subtitle = config.organization.subtitle;
    return out;
}

FrontendConfig get_app_config(app::Context& context)
{
    return frontend_config(context.state.app_config);
}

void write_json(platform::json::Writer& writer, FrontendConfig const& config)
{
    writer.begin_object();
    writer.key("backend_mode");
    writer.string(config.backend_mode);
    writer.key("api_url");
    writer.string(config.api_url);
    writer.key("runpod_endpoint_id");
    // From here on, the optional fields use the optional write_json overload. backend_mode and
    // api_url above are written as plain strings.
    write_json(writer, config.runpod_endpoint_id);
    writer.key("runpod_api_key");
    write_json(writer, config.runpod_api_key);
    writer.key("api_key");
    write_json(writer, config.api_key);
    writer.key("org_name");
    write_json(writer, config.org_name);
    writer.key("org_subtitle");
    write_json(writer, config.org_subtitle);
    writer.end_object();
}

}
