// Writes the application's icon set for the desktop (hicolor theme) from the window icon's
// pixels: OUT_DIR/32x32.png as drawn, and 128x128.png and 256x256.png scaled up by whole
// factors without smoothing, so the small letters stay sharp.
//   write_icons OUT_DIR

#include <cstdio>
#include <filesystem>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/shell/icon.hpp"

namespace {

bool save(GdkPixbuf* pixbuf, std::filesystem::path const& path)
{
    GError* error = nullptr;
    if (!gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr)) {
        std::fprintf(stderr, "write_icons: %s: %s\n", path.c_str(), error ? error->message : "failed");
        if (error)
            g_error_free(error);
        return false;
    }
    return true;
}

}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_icons OUT_DIR\n");
        return 2;
    }
    std::filesystem::path const out = argv[1];
    std::error_code ignored;
    std::filesystem::create_directories(out, ignored);

    auto pixels = platform::shell::window_icon_pixels();
    int const size = platform::shell::kIconSize;
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4, nullptr, nullptr);
    bool ok = icon && save(icon, out / "32x32.png");
    for (int scale : { 4, 8 }) {
        if (!ok)
            break;
        int const side = size * scale;
        GdkPixbuf* scaled = gdk_pixbuf_scale_simple(icon, side, side, GDK_INTERP_NEAREST);
        std::string const name = std::to_string(side) + "x" + std::to_string(side) + ".png";
        ok = scaled && save(scaled, out / name);
        if (scaled)
            g_object_unref(scaled);
    }
    if (icon)
        g_object_unref(icon);
    return ok ? 0 : 1;
}
