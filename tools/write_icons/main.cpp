// Writes the application's icon set from the window icon's pixels, in the manifest's order:
//   OUT_DIR/32x32.png          as drawn
//   OUT_DIR/128x128.png        scaled up 4 times
//   OUT_DIR/128x128@2x.png     256 x 256, scaled up 8 times
//   OUT_DIR/icon.icns          Apple icon container of the three PNGs ('icp5', 'ic07', 'ic08')
//   OUT_DIR/icon.ico           Windows icon directory of the three PNGs (PNG entries, as
//                              Windows Vista and later read them)
// Scaling is by whole factors without smoothing, so the small letters stay sharp.
//   write_icons OUT_DIR

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/shell/icon.hpp"

namespace {

struct Unref {
    void operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, Unref>;

struct Png {
    int side;
    std::string bytes;
};

bool encode_png(GdkPixbuf* pixbuf, Png& out)
{
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr)) {
        std::fprintf(stderr, "write_icons: PNG encoding failed: %s\n", error ? error->message : "unknown error");
        if (error)
            g_error_free(error);
        return false;
    }
    out.bytes.assign(buffer, size);
    g_free(buffer);
    out.side = gdk_pixbuf_get_width(pixbuf);
    return true;
}

void put_be32(std::string& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>(value >> shift & 0xFF));
}

void put_le16(std::string& out, std::uint16_t value)
{
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

void put_le32(std::string& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>(value >> shift & 0xFF));
}

// The icns container: "icns", the whole length, then per image its type, its length with the
// 8-byte entry header, and the PNG itself (all lengths big-endian).
std::string icns(std::vector<Png> const& images)
{
    std::string body;
    for (auto const& image : images) {
        char const* type = image.side == 32 ? "icp5" : image.side == 128 ? "ic07" : "ic08";
        body.append(type, 4);
        put_be32(body, static_cast<std::uint32_t>(image.bytes.size() + 8));
        body += image.bytes;
    }
    std::string out = "icns";
    put_be32(out, static_cast<std::uint32_t>(body.size() + 8));
    return out + body;
}

// The ICO directory: a 6-byte header (reserved, type 1, count), one 16-byte entry per image
// (width and height with 0 meaning 256, no palette, 1 plane, 32 bits, size, offset), then
// the images (all little-endian).
std::string ico(std::vector<Png> const& images)
{
    std::string out;
    put_le16(out, 0);
    put_le16(out, 1);
    put_le16(out, static_cast<std::uint16_t>(images.size()));
    auto offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (auto const& image : images) {
        auto side = static_cast<char>(image.side >= 256 ? 0 : image.side);
        out.push_back(side);
        out.push_back(side);
        out.push_back(0);
        out.push_back(0);
        put_le16(out, 1);
        put_le16(out, 32);
        put_le32(out, static_cast<std::uint32_t>(image.bytes.size()));
        put_le32(out, offset);
        offset += static_cast<std::uint32_t>(image.bytes.size());
    }
    for (auto const& image : images)
        out += image.bytes;
    return out;
}

bool write(std::filesystem::path const& path, std::string const& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) {
        std::fprintf(stderr, "write_icons: %s: cannot write\n", path.c_str());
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
    Pixbuf icon(gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4, nullptr, nullptr));
    if (!icon)
        return 1;

    struct Output {
        int scale;
        char const* name;
    };
    constexpr Output kPngs[] = { { 1, "32x32.png" }, { 4, "128x128.png" }, { 8, "128x128@2x.png" } };
    std::vector<Png> images;
    for (auto const& png : kPngs) {
        int const side = size * png.scale;
        Pixbuf scaled(png.scale == 1 ? GDK_PIXBUF(g_object_ref(icon.get())) : gdk_pixbuf_scale_simple(icon.get(), side, side, GDK_INTERP_NEAREST));
        Png encoded;
        if (!scaled || !encode_png(scaled.get(), encoded) || !write(out / png.name, encoded.bytes))
            return 1;
        images.push_back(std::move(encoded));
    }
    return write(out / "icon.icns", icns(images)) && write(out / "icon.ico", ico(images)) ? 0 : 1;
}
