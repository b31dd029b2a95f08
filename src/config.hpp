#pragma once
// The deployment settings from up to two config.json files, read once at start-up and merged
// leaf by leaf with the user's file last. A file that is missing, unreadable or not UTF-8 is
// ignored silently; one that is malformed anywhere (bad JSON, a byte-order mark, a repeated
// key, a section given as null, a wrong type) is ignored whole. Loading never fails.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.hpp"

namespace app::config {

struct BackendConfig {
    std::optional<std::string> mode;
    std::optional<std::string> api_url;
    std::optional<std::string> runpod_endpoint_id;
    std::optional<std::string> runpod_api_key;
    std::optional<std::string> api_key;

    bool operator==(BackendConfig const&) const = default;
};

struct OAuthClientsConfig {
    std::optional<std::string> microsoft_client_id;
    std::optional<std::string> gmail_client_id;
    std::optional<std::string> gmail_client_secret;

    bool operator==(OAuthClientsConfig const&) const = default;
};

struct OrgConfig {
    std::optional<std::string> name;
    std::optional<std::string> subtitle;

    bool operator==(OrgConfig const&) const = default;
};

struct FeaturesConfig {
    std::optional<bool> ner_enabled;

    bool operator==(FeaturesConfig const&) const = default;
};

// A leaf counts as set whenever a file gave it, an empty text included; null is unset.
struct AppConfig {
    BackendConfig backend;
    OAuthClientsConfig oauth;
    OrgConfig organization;
    FeaturesConfig features;

    bool operator==(AppConfig const&) const = default;
};

struct ConfigPaths {
    std::filesystem::path system_file;
    std::optional<std::filesystem::path> user_file; // none without a home directory

    // /etc/com.vestriel.app/config.json, then <user data dir>/com.vestriel.app/config.json.
    static ConfigPaths platform_default();
};

AppConfig load_config();
AppConfig load_config(ConfigPaths const& paths);

// One file: none when it cannot be read as UTF-8 (silently) or cannot be parsed (warn record).
std::optional<AppConfig> load_config_file(std::filesystem::path const& path);

// The whole text as one AppConfig; the complaint says what was wrong and where.
platform::json::Read<AppConfig> parse_config(std::string_view text);

// Each leaf from the overlay when it sets it, else from the base.
AppConfig merge_config(AppConfig const& base, AppConfig const& overlay);

}
