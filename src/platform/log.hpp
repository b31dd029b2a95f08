#pragma once
// The logging facade: one target per module ("vestriel_lib::config") at the levels info and
// warn. The application installs no sink, so records go nowhere; the calls stay so that the
// places worth a record are marked and their format strings checked at compile time.
// Never pass a secret or message text.

#include <string_view>

#include <fmt/format.h>

namespace platform::log {

template<class... Args>
void info(std::string_view /*target*/, fmt::format_string<Args...> /*format*/, Args&&... /*args*/)
{
}

template<class... Args>
void warn(std::string_view /*target*/, fmt::format_string<Args...> /*format*/, Args&&... /*args*/)
{
}

}
