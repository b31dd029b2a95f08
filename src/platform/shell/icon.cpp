/*
 * Draws the default window icon into an RGBA byte array in two passes: each pixel inside a rounded
 * square gets the background colour at full alpha, then each letter of kName is looked up in the
 * glyph table and its ink cells are painted on top, four columns apart. Pixels outside the rounded
 * corners keep the zero they start with, so their alpha is 0. Each call builds the array afresh.
 */
#include "platform/shell/icon.hpp"

#include <string_view>

namespace platform::shell {

namespace {

// Letters 3 pixels wide and 5 high; "#" is ink.
struct Glyph {
    char letter;
    std::string_view rows[5];
};

constexpr Glyph kGlyphs[] = {
    { 'v', { "...", "#.#", "#.#", "#.#", ".#." } },
    { 'e', { "...", ".#.", "###", "#..", ".##" } },
    { 's', { "...", ".##", ".#.", "..#", "##." } },
    { 't', { ".#.", "###", ".#.", ".#.", "..#" } },
    { 'r', { "...", "#.#", "##.", "#..", "#.." } },
    { 'i', { ".#.", "...", ".#.", ".#.", ".#." } },
    { 'l', { ".#.", ".#.", ".#.", ".#.", "..#" } },
};

constexpr std::string_view kName = "vestriel";
constexpr int kCornerRadius = 6;
constexpr std::uint8_t kNavy[3] = { 0x08, 0x0c, 0x18 };
constexpr std::uint8_t kInk[3] = { 0xb8, 0xc9, 0x8a };

Glyph const* glyph_for(char letter)
{
    for (auto const& glyph : kGlyphs) {
        if (glyph.letter == letter)
            return &glyph;
    }
    return nullptr;
}

bool inside_rounded_square(int x, int y)
{
    auto outside_corner = [](int dx, int dy) { return dx * dx + dy * dy > kCornerRadius * kCornerRadius; };
    // Clamps the pixel into the inner square from 6 to 25 and keeps it when it lies within the
    // radius of that clamped point: (0,0) is 6 and 6 away, 72 > 36, so it stays transparent; (6,0)
    // is exactly 6 away and is kept.
    int const low = kCornerRadius, high = kIconSize - 1 - kCornerRadius;
    int const cx = x < low ? low : (x > high ? high : x);
    int const cy = y < low ? low : (y > high ? high : y);
    return !outside_corner(x - cx, y - cy);
}

}

std::array<std::uint8_t, kIconSize * kIconSize * 4> window_icon_pixels()
{
    std::array<std::uint8_t, kIconSize * kIconSize * 4> pixels {};
    for (int y = 0; y < kIconSize; ++y) {
        for (int x = 0; x < kIconSize; ++x) {
            std::uint8_t* pixel = &pixels[static_cast<std::size_t>((y * kIconSize + x) * 4)];
            if (!inside_rounded_square(x, y))
                continue; // transparent
            pixel[0] = kNavy[0];
            pixel[1] = kNavy[1];
            pixel[2] = kNavy[2];
            pixel[3] = 0xff;
        }
    }
    // Centres the word: 8 letters of 3 columns with a 1-column gap after each but the last make 31
    // columns, so left starts at (32 - 31) / 2 = 0 and the rows run from 13 to 17.
    constexpr int kTop = (kIconSize - 5) / 2;
    int left = (kIconSize - (static_cast<int>(kName.size()) * 4 - 1)) / 2;
    for (char letter : kName) {
        Glyph const* glyph = glyph_for(letter);
        // A letter missing from the table gives null and leaves a blank cell, but left still moves
        // on by 4.
        for (int row = 0; glyph && row < 5; ++row) {
            for (int column = 0; column < 3; ++column) {
                if (glyph->rows[row][static_cast<std::size_t>(column)] != '#')
                    continue;
                std::uint8_t* pixel = &pixels[static_cast<std::size_t>(((kTop + row) * kIconSize + left + column) * 4)];
                pixel[0] = kInk[0];
                pixel[1] = kInk[1];
                pixel[2] = kInk[2];
                pixel[3] = 0xff;
            }
        }
        left += 4;
    }
    return pixels;
}

}
