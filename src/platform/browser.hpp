#pragma once
// Opens a URL in the user's default web browser through `xdg-open URL`, found on PATH and
// started without a shell, its input and output on /dev/null. Waits until the launcher has
// finished (not the browser), for at most `limit`; a launcher still running then is killed.
// The error text says what failed: "xdg-open exited with status 4".

#include <chrono>
#include <expected>
#include <string>

#include "platform/expected.hpp"

namespace platform::browser {

inline constexpr std::chrono::seconds kLauncherLimit { 15 };

Expected<void> open_url(std::string const& url, std::chrono::milliseconds limit = kLauncherLimit);

}
