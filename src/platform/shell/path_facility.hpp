#pragma once
// The path facility ("path:join", "path:resolve_directory", ...) and the base folders that
// path and file-system calls name by number. Pure text work on POSIX paths, except that
// `resolve` makes a relative path absolute against the working folder and the base folders
// come from the XDG user folders. Thread-safe.
//
// Base folder numbers, as the page's libraries send them: 1 Audio, 2 Cache, 3 Config, 4 Data,
// 5 LocalData, 6 Document, 7 Download, 8 Picture, 9 Public, 10 Video, 11 Resource, 12 Temp,
// 13 AppConfig, 14 AppData, 15 AppLocalData, 16 AppCache, 17 AppLog, 18 Desktop,
// 19 Executable, 20 Font, 21 Home, 22 Runtime, 23 Template.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.hpp"

namespace platform::shell {

// The folder behind base folder `which`; the complaint says why there is none.
json::Read<std::filesystem::path> base_directory(std::uint64_t which);

// The base folder an fs call names in its options ("baseDir"); none when it names none.
json::Read<std::optional<std::filesystem::path>> base_directory_option(json::Value const& arguments);

// One path command by its name without the prefix ("join"); the answer as JSON text.
json::Read<std::string> run_path_command(std::string_view command, json::Value const& arguments);

}
