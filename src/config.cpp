/*
 * Reads the optional system and user config files into AppConfig records by strict JSON parsing,
 * where every section and leaf is read by position against a fixed key list. load_config starts
 * from an all-unset record and overlays the system file, then the user file, leaf by leaf, so the
 * user's value wins wherever both set one. A file that cannot be read, is not UTF-8 or fails to
 * parse contributes nothing.
 */
#include "config.hpp"

#include <array>
#include <fstream>
#include <sstream>

#include "platform/dirs.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"

namespace app::config {

namespace json = platform::json;

namespace {

constexpr std::string_view kLogTarget = "vestriel_lib::config";

// A leaf: null or absent leaves it unset.
template<class T, class Reader>
json::Read<void> read_leaf(json::RecordFields const& fields, std::size_t index, std::optional<T>& out, Reader reader)
{
    // The null check runs before the reader, so a null leaf stays unset instead of being a type
    // error; any other value must satisfy the reader or the whole read fails.
    return fields.read(index, out, [&](json::Value const& value) -> json::Read<std::optional<T>> {
        if (value.is_null())
            return std::nullopt;
        return TRY(reader(value));
    });
}

json::Read<BackendConfig> read_backend(json::Value const& value)
{
    // Each index given to read_leaf is the key's position in kFields, so reordering the list
    // without the indexes would read keys into the wrong fields; the same holds for every record
    // reader here.
    static constexpr std::array<std::string_view, 5> kFields = { "mode", "api_url", "runpod_endpoint_id", "runpod_api_key", "api_key" };
    auto fields = TRY(json::RecordFields::open(value, "struct BackendConfig", kFields));
    BackendConfig out;
    TRY(read_leaf(fields, 0, out.mode, json::read_text));
    TRY(read_leaf(fields, 1, out.api_url, json::read_text));
    TRY(read_leaf(fields, 2, out.runpod_endpoint_id, json::read_text));
    TRY(read_leaf(fields, 3, out.runpod_api_key, json::read_text));
    TRY(read_leaf(fields, 4, out.api_key, json::read_text));
    return out;
}

json::Read<OAuthClientsConfig> read_oauth(json::Value const& value)
{
    static constexpr std::array<std::string_view, 3> kFields = { "microsoft_client_id", "gmail_client_id", "gmail_client_secret" };
    auto fields = TRY(json::RecordFields::open(value, "struct OAuthClientsConfig", kFields));
    OAuthClientsConfig out;
    TRY(read_leaf(fields, 0, out.microsoft_client_id, json::read_text));
    TRY(read_leaf(fields, 1, out.gmail_client_id, json::read_text));
    TRY(read_leaf(fields, 2, out.gmail_client_secret, json::read_text));
    return out;
}

json::Read<OrgConfig> read_organization(json::Value const& value)
{
    static constexpr std::array<std::string_view, 2> kFields = { "name", "subtitle" };
    auto fields = TRY(json::RecordFields::open(value, "struct OrgConfig", kFields));
    OrgConfig out;
    TRY(read_leaf(fields, 0, out.name, json::read_text));
    TRY(read_leaf(fields, 1, out.subtitle, json::read_text));
    return out;
}

json::Read<FeaturesConfig> read_features(json::Value const& value)
{
    static constexpr std::array<std::string_view, 1> kFields = { "ner_enabled" };
    auto fields = TRY(json::RecordFields::open(value, "struct FeaturesConfig", kFields));
    FeaturesConfig out;
    TRY(read_leaf(fields, 0, out.ner_enabled, json::read_flag));
    return out;
}

template<class T>
void overlay_leaf(std::optional<T>& result, std::optional<T> const& overlay)
{
    // An unset overlay keeps the base, and a set one replaces it even when it is empty text or
    // false.
    if (overlay)
        result = overlay;
}

std::optional<std::string> read_file(std::filesystem::path const& path)
{
    // The error_code overload keeps a missing or inaccessible path from throwing; such a path and
    // a directory both count as no file.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::ostringstream content;
    content << file.rdbuf();
    // Only a stream-level failure rejects the file; the bytes are kept exactly as read, in binary
    // mode.
    if (file.bad())
        return std::nullopt;
    return std::move(content).str();
}

}

ConfigPaths ConfigPaths::platform_default()
{
    ConfigPaths paths { platform::dirs::system_config_dir() / "config.json", std::nullopt };
    // Without an application data folder the user file stays unset and only the system file is
    // tried.
    if (auto folder = platform::dirs::app_data_dir())
        paths.user_file = *folder / "config.json";
    return paths;
}

json::Read<AppConfig> parse_config(std::string_view text)
{
    auto root = TRY(json::parse_strict(text));
    static constexpr std::array<std::string_view, 4> kSections = { "backend", "oauth", "organization", "features" };
    auto fields = TRY(json::RecordFields::open(root, "struct AppConfig", kSections));
    AppConfig config;
    // A section is never null: null there is a wrong type, not "unset".
    TRY(fields.read(0, config.backend, read_backend));
    TRY(fields.read(1, config.oauth, read_oauth));
    TRY(fields.read(2, config.organization, read_organization));
    TRY(fields.read(3, config.features, read_features));
    return config;
}

std::optional<AppConfig> load_config_file(std::filesystem::path const& path)
{
    auto text = read_file(path);
    // A file that is absent, unreadable or not valid UTF-8 is dropped without a log record; only
    // parse failures below are warned about.
    if (!text || !platform::text::is_valid_utf8(*text))
        return std::nullopt;
    auto config = parse_config(*text);
    if (!config) {
        platform::log::warn(kLogTarget, "Failed to parse config at {}: {}", path.string(), config.error());
        return std::nullopt;
    }
    return std::move(*config);
}

AppConfig merge_config(AppConfig const& base, AppConfig const& overlay)
{
    AppConfig result = base;
    overlay_leaf(result.backend.mode, overlay.backend.mode);
    overlay_leaf(result.backend.api_url, overlay.backend.api_url);
    overlay_leaf(result.backend.runpod_endpoint_id, overlay.backend.runpod_endpoint_id);
    overlay_leaf(result.backend.runpod_api_key, overlay.backend.runpod_api_key);
    overlay_leaf(result.backend.api_key, overlay.backend.api_key);
    overlay_leaf(result.oauth.microsoft_client_id, overlay.oauth.microsoft_client_id);
    overlay_leaf(result.oauth.gmail_client_id, overlay.oauth.gmail_client_id);
    overlay_leaf(result.oauth.gmail_client_secret, overlay.oauth.gmail_client_secret);
    overlay_leaf(result.organization.name, overlay.organization.name);
    overlay_leaf(result.organization.subtitle, overlay.organization.subtitle);
    overlay_leaf(result.features.ner_enabled, overlay.features.ner_enabled);
    return result;
}

AppConfig load_config(ConfigPaths const& paths)
{
    AppConfig config;
    // Merging onto the all-unset default first and the user file second makes the user file win:
    // system mode "x" and user mode "y" give "y", while a key that only the system file sets
    // survives.
    if (auto system = load_config_file(paths.system_file)) {
        platform::log::info(kLogTarget, "Loaded system config from {}", paths.system_file.string());
        config = merge_config(config, *system);
    }
    if (paths.user_file) {
        if (auto user = load_config_file(*paths.user_file)) {
            platform::log::info(kLogTarget, "Loaded user config from {}", paths.user_file->string());
            config = merge_config(config, *user);
        }
    }
    return config;
}

AppConfig load_config()
{
    return load_config(ConfigPaths::platform_default());
}

}
