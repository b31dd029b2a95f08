#include "platform/base64.hpp"

#include <cstdint>

namespace platform::base64 {

namespace {

std::string encode_with(std::string_view data, char const* alphabet, bool pad)
{
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[k])); };
    for (; i + 3 <= data.size(); i += 3) {
        std::uint32_t triple = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out.push_back(alphabet[triple >> 18 & 63]);
        out.push_back(alphabet[triple >> 12 & 63]);
        out.push_back(alphabet[triple >> 6 & 63]);
        out.push_back(alphabet[triple & 63]);
    }
    std::size_t rest = data.size() - i;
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

}
