#include "platform/random.hpp"

#include <cstdio>
#include <cstdlib>

#include <openssl/rand.h>
#include <openssl/sha.h>

namespace platform::random {

std::string bytes(std::size_t count)
{
    std::string out(count, '\0');
    if (count && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
        std::fputs("vestriel: RAND_bytes failed: no source of randomness\n", stderr);
        std::abort();
    }
    return out;
}

std::string uuid_v4()
{
    std::string raw = bytes(16);
    raw[6] = static_cast<char>((raw[6] & 0x0F) | 0x40); // version 4
    raw[8] = static_cast<char>((raw[8] & 0x3F) | 0x80); // RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out.push_back('-');
        auto byte = static_cast<unsigned char>(raw[i]);
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0xF]);
    }
    return out;
}

}

namespace platform::digest {

std::array<std::uint8_t, 32> sha256(std::string_view data)
{
    std::array<std::uint8_t, 32> out {};
    SHA256(reinterpret_cast<unsigned char const*>(data.data()), data.size(), out.data());
    return out;
}

}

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

}
