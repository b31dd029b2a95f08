#pragma once
// The fixed description of the application that the shell is given before anything is shown:
// identity, the one window, the embedded UI files, the default icon, the package information
// and the permission table. Built once, on the start-up thread, then only read.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/assets.hpp"
#include "platform/shell/icon.hpp"
#include "platform/shell/permissions.hpp"

namespace platform::shell {

struct WindowSettings {
    std::string label;
    std::string title;
    std::string start_page;  // a key of the asset table, without the leading "/"
    int width = 0;           // logical pixels
    int height = 0;
    bool resizable = true;
    bool decorated = true;
    bool maximized = false;
    bool fullscreen = false;
    bool visible = true;
    bool focused = true;
    bool file_drops = true;  // the shell takes dropped files (into the fs scope) instead of the page
    bool scripts = true;
    bool private_browsing = false;
    bool zoom_hotkeys = false;
};

struct PackageInfo {
    std::string name;
    std::string version;
    std::string description;
    std::string authors;
};

struct ApplicationContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowSettings> windows;
    AssetTable assets;
    std::array<std::uint8_t, kIconSize * kIconSize * 4> icon {};
    PackageInfo package;
    PermissionTable permissions;
};

// The application's context, taking over the embedded UI files.
ApplicationContext build_application_context(AssetTable assets);

// The URL every page of the application lives under.
inline constexpr char kSchemeName[] = "vestriel";
inline constexpr char kPageOrigin[] = "vestriel://localhost/";

// True for the addresses the window may show: those of the application's own pages.
inline bool is_application_url(std::string_view uri)
{
    return uri.starts_with(kPageOrigin);
}

}
