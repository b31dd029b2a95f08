/*
 * Reads the five endpoint overrides from the process environment, treating a variable that is
 * unset or set to an empty value as absent.
 */
#include "endpoints.hpp"

#include <cstdlib>

namespace app {

namespace {

std::optional<std::string> variable(char const* name)
{
    char const* value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

}

EndpointOverrides EndpointOverrides::from_environment()
{
    // Values are placed by position, so this list must follow the struct's member order.
    return {
        variable("VESTRIEL_OAUTH_BASE_GMAIL"),
        variable("VESTRIEL_OAUTH_BASE_OUTLOOK"),
        variable("VESTRIEL_IMAP_GMAIL"),
        variable("VESTRIEL_IMAP_OUTLOOK"),
        variable("VESTRIEL_MODEL_HUB"),
    };
}

}
