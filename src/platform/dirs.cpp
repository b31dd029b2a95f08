/*
 * Finds the application's directories. The system path is fixed under /etc. user_data_dir takes an
 * absolute XDG_DATA_HOME, or else the home directory that home_dir finds, and app_data_dir appends
 * kAppIdentifier to that result.
 */
#include "platform/dirs.hpp"

#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

namespace platform::dirs {

namespace {

std::optional<std::filesystem::path> home_dir()
{
    // An empty HOME counts as unset and falls through to the password database.
    if (char const* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home);
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    // On any lookup failure, including ERANGE when the entry does not fit the 4096-byte buffer,
    // there is no home.
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir && *found->pw_dir)
        return std::filesystem::path(found->pw_dir);
    return std::nullopt;
}

}

std::filesystem::path system_config_dir()
{
    return std::filesystem::path("/etc") / kAppIdentifier;
}

std::optional<std::filesystem::path> user_data_dir()
{
    // The XDG base-directory rules ignore a relative value.
    if (char const* data_home = std::getenv("XDG_DATA_HOME"); data_home && data_home[0] == '/')
        return std::filesystem::path(data_home);
    auto home = home_dir();
    if (!home)
        return std::nullopt;
    return *home / ".local" / "share";
}

std::optional<std::filesystem::path> app_data_dir()
{
    auto base = user_data_dir();
    if (!base)
        return std::nullopt;
    return *base / kAppIdentifier;
}

}
