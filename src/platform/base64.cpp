/*
 * Encodes bytes as base64 by packing each three bytes into a 24-bit group and writing four 6-bit
 * indexes into an alphabet. The two public encoders differ only in alphabet and padding. Decoding
 * reverses this for standard padded text and rejects any malformed group.
 */
#include "platform/base64.hpp"

#include <array>
#include <cstdint>

namespace platform::base64 {

namespace {

std::string encode_with(std::string_view data, char const* alphabet, bool pad)
{
    std::string out;
    // Reserves four characters per started group of three: 5 bytes reserve (5+2)/3*4 = 8, which is
    // exact with padding and an upper bound without it.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[k])); };
    for (; i + 3 <= data.size(); i += 3) {
        // Bytes 'M','a','n' (0x4D,0x61,0x6E) make 0x4D616E, whose 6-bit pieces 19,22,5,46 give
        // "TWFu".
        std::uint32_t triple = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out.push_back(alphabet[triple >> 18 & 63]);
        out.push_back(alphabet[triple >> 12 & 63]);
        out.push_back(alphabet[triple >> 6 & 63]);
        out.push_back(alphabet[triple & 63]);
    }
    std::size_t rest = data.size() - i;
    // One leftover byte fills the first index and the top two bits of the second, so it gives two
    // characters and "==" when padded. Two leftover bytes give three characters and one '='.
    if (rest == 1) {
        std::uint32_t triple = at(i) << 16;
        out.push_back(alphabet[triple >> 18 & 63]);
        out.push_back(alphabet[triple >> 12 & 63]);
        if (pad)
            out += "==";
    } else if (rest == 2) {
        std::uint32_t triple = at(i) << 16 | at(i + 1) << 8;
        out.push_back(alphabet[triple >> 18 & 63]);
        out.push_back(alphabet[triple >> 12 & 63]);
        out.push_back(alphabet[triple >> 6 & 63]);
        if (pad)
            out.push_back('=');
    }
    return out;
}

}

std::string encode(std::string_view data)
{
    return encode_with(data, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
}

std::string encode_url(std::string_view data)
{
    return encode_with(data, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
}

// Only the standard alphabet is accepted: '-' and '_' from encode_url give -1, so decode rejects
// text that uses them.
int value_of(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

std::optional<std::string> decode(std::string_view text)
{
    // Empty text passes this check and decodes to an empty string.
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::array<int, 4> v {};
        int padding = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            char c = text[i + j];
            bool last_group = i + 4 == text.size();
            // '=' counts as padding only in the third or fourth place of the last group; anywhere
            // else it reaches value_of and fails.
            if (c == '=' && last_group && j >= 2) {
                v[j] = 0;
                ++padding;
                continue;
            }
            if (padding)
                return std::nullopt; // data after "="
            v[j] = value_of(c);
            if (v[j] < 0)
                return std::nullopt;
        }
        std::uint32_t group = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12)
            | (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
        out.push_back(static_cast<char>(group >> 16));
        // Each '=' drops one output byte: "TQ==" has two, so only the top byte 'M' is kept.
        if (padding < 2)
            out.push_back(static_cast<char>((group >> 8) & 0xff));
        if (padding < 1)
            out.push_back(static_cast<char>(group & 0xff));
    }
    return out;
}

}
