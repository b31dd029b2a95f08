/*
 * Hashes the viewed bytes in one OpenSSL call and returns the 32-byte digest by value.
 */
#include "platform/sha256.hpp"

#include <openssl/sha.h>

namespace platform::digest {

std::array<std::uint8_t, 32> sha256(std::string_view data)
{
    std::array<std::uint8_t, 32> out {};
    SHA256(reinterpret_cast<unsigned char const*>(data.data()), data.size(), out.data());
    return out;
}

}
