#pragma once
// Where the application keeps its files on Linux: the system configuration under /etc, and the
// per-user data folder ($XDG_DATA_HOME, else ~/.local/share) that holds the user's config.json
// and the downloaded models.

#include <filesystem>
#include <optional>

namespace platform::dirs {

inline constexpr char kAppIdentifier[] = "com.vestriel.app";

// "/etc/com.vestriel.app"
std::filesystem::path system_config_dir();

// The per-user data directory ($XDG_DATA_HOME when set to an absolute path, else
// $HOME/.local/share, else the password database's home); none when there is no home.
std::optional<std::filesystem::path> user_data_dir();

// user_data_dir() / "com.vestriel.app"
std::optional<std::filesystem::path> app_data_dir();

}
