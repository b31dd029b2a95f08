#include "platform/random.hpp"


#include <cstdio>
#include <cstdlib>

#include <openssl/rand.h>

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
