/*
 * Draws bytes from OpenSSL's generator and shapes them into version-4 UUID strings, either one at
 * a time or in batches that share one draw for every 4096 ids.
 */
#include "platform/random.hpp"


#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <openssl/rand.h>

namespace platform::random {

std::string bytes(std::size_t count)
{
    std::string out(count, '\0');
    // A count of zero skips the generator and returns an empty string.
    if (count && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
        std::fputs("vestriel: RAND_bytes failed: no source of randomness\n", stderr);
        std::abort();
    }
    return out;
}

namespace {

std::string format_uuid_v4(char const* raw16)
{
    static constexpr char kHex[] = "0123456789abcdef";
    char out[36];
    std::size_t at = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        auto byte = static_cast<unsigned char>(raw16[i]);
        // Byte 6 takes the version nibble and byte 8 the variant bits, which leaves 122 random
        // bits.
        if (i == 6)
            byte = static_cast<unsigned char>((byte & 0x0F) | 0x40); // version 4
        else if (i == 8)
            byte = static_cast<unsigned char>((byte & 0x3F) | 0x80); // RFC 4122 variant
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 layout of 36 characters.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out[at++] = '-';
        out[at++] = kHex[byte >> 4];
        out[at++] = kHex[byte & 0xF];
    }
    return std::string(out, sizeof out);
}

}

std::string uuid_v4()
{
    return format_uuid_v4(bytes(16).data());
}

std::vector<std::string> uuids_v4(std::size_t count)
{
    constexpr std::size_t kPerDraw = 4096; // ids per call to the generator, to bound the buffer
    std::vector<std::string> ids;
    ids.reserve(count);
    while (ids.size() < count) {
        // For 5000 ids this makes one draw of 65536 bytes, then one of 14464.
        std::size_t n = std::min(kPerDraw, count - ids.size());
        std::string raw = bytes(16 * n);
        for (std::size_t i = 0; i < n; ++i)
            ids.push_back(format_uuid_v4(raw.data() + 16 * i));
    }
    return ids;
}

}
